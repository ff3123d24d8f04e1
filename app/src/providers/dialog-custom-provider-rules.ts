// Validation and the configuration entry of a custom OpenAI-compatible provider.

export interface CustomProviderForm {
  providerID: string;
  name: string;
  baseURL: string;
  apiKey: string;
  models: Array<{ id: string; name: string }>;
  headers: Array<{ key: string; value: string }>;
}

export interface CustomProviderErrors {
  providerID?: string;
  name?: string;
  baseURL?: string;
  models: Array<{ id?: string; name?: string }>;
  headers: Array<{ key?: string; value?: string }>;
}

export interface CustomProviderEntry {
  npm: string;
  name: string;
  env?: string[];
  options: { baseURL: string; headers?: Record<string, string> };
  models: Record<string, { name: string }>;
}

const idPattern = /^[a-z0-9][a-z0-9_-]*$/;
const envPattern = /^\{env:(.*)\}$/;

export function validateCustomProvider(
  form: CustomProviderForm,
  existing: { ids: string[]; disabled: string[] },
): CustomProviderErrors {
  const errors: CustomProviderErrors = { models: [], headers: [] };
  const id = form.providerID.trim();
  if (!id) errors.providerID = "Provider ID is required";
  else if (!idPattern.test(id)) errors.providerID = "Use lowercase letters, numbers, hyphens, or underscores";
  else if (existing.ids.includes(id) && !existing.disabled.includes(id))
    errors.providerID = "That provider ID already exists";
  if (!form.name.trim()) errors.name = "Display name is required";
  const base = form.baseURL.trim();
  if (!base) errors.baseURL = "Base URL is required";
  else if (!base.startsWith("http://") && !base.startsWith("https://"))
    errors.baseURL = "Must start with http:// or https://";

  const modelIds = new Set<string>();
  errors.models = form.models.map((row) => {
    const rowErrors: { id?: string; name?: string } = {};
    const modelId = row.id.trim();
    if (!modelId) rowErrors.id = "Required";
    else if (modelIds.has(modelId)) rowErrors.id = "Duplicate";
    modelIds.add(modelId);
    if (!row.name.trim()) rowErrors.name = "Required";
    return rowErrors;
  });

  const headerNames = new Set<string>();
  errors.headers = form.headers.map((row) => {
    const rowErrors: { key?: string; value?: string } = {};
    const key = row.key.trim();
    const value = row.value.trim();
    if (!key && !value) return rowErrors;
    if (!key) rowErrors.key = "Required";
    else if (headerNames.has(key.toLowerCase())) rowErrors.key = "Duplicate";
    if (key) headerNames.add(key.toLowerCase());
    if (!value) rowErrors.value = "Required";
    return rowErrors;
  });
  return errors;
}

export function hasErrors(errors: CustomProviderErrors): boolean {
  return (
    !!errors.providerID ||
    !!errors.name ||
    !!errors.baseURL ||
    errors.models.some((row) => row.id || row.name) ||
    errors.headers.some((row) => row.key || row.value)
  );
}

/** The configuration entry and the key to store; a key of the form "{env:NAME}" names a variable instead. */
export function customProviderEntry(form: CustomProviderForm): { entry: CustomProviderEntry; key?: string } {
  const headers = Object.fromEntries(
    form.headers.filter((row) => row.key.trim() || row.value.trim()).map((row) => [row.key.trim(), row.value.trim()]),
  );
  const entry: CustomProviderEntry = {
    npm: "@ai-sdk/openai-compatible",
    name: form.name.trim(),
    options: { baseURL: form.baseURL.trim(), ...(Object.keys(headers).length > 0 ? { headers } : {}) },
    models: Object.fromEntries(form.models.map((row) => [row.id.trim(), { name: row.name.trim() }])),
  };
  const apiKey = form.apiKey.trim();
  const variable = envPattern.exec(apiKey);
  if (variable) return { entry: { ...entry, env: [variable[1].trim()] } };
  return { entry, key: apiKey || undefined };
}
