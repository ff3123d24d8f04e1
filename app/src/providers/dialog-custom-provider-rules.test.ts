import { describe, expect, it } from "vitest";
import {
  customProviderEntry,
  hasErrors,
  validateCustomProvider,
  type CustomProviderForm,
} from "./dialog-custom-provider-rules";

const form = (change: Partial<CustomProviderForm> = {}): CustomProviderForm => ({
  providerID: "myprovider",
  name: "My AI",
  baseURL: "https://api.example.com/v1",
  apiKey: "",
  models: [{ id: "m1", name: "Model 1" }],
  headers: [{ key: "", value: "" }],
  ...change,
});
const existing = { ids: ["openai", "old"], disabled: ["old"] };

describe("custom provider", () => {
  it.each([
    { change: { providerID: " " }, field: "providerID", error: "Provider ID is required" },
    {
      change: { providerID: "My_Provider" },
      field: "providerID",
      error: "Use lowercase letters, numbers, hyphens, or underscores",
    },
    {
      change: { providerID: "-x" },
      field: "providerID",
      error: "Use lowercase letters, numbers, hyphens, or underscores",
    },
    { change: { providerID: "openai" }, field: "providerID", error: "That provider ID already exists" },
    { change: { name: "  " }, field: "name", error: "Display name is required" },
    { change: { baseURL: "" }, field: "baseURL", error: "Base URL is required" },
    { change: { baseURL: "ftp://x" }, field: "baseURL", error: "Must start with http:// or https://" },
  ] as const)("$field: $error", ({ change, field, error }) => {
    const errors = validateCustomProvider(form(change), existing);
    expect(errors[field]).toBe(error);
    expect(hasErrors(errors)).toBe(true);
  });

  it("a disabled provider id may be reused", () => {
    expect(hasErrors(validateCustomProvider(form({ providerID: "old" }), existing))).toBe(false);
  });

  it("marks duplicate and empty model and header rows; a blank header row is ignored", () => {
    const errors = validateCustomProvider(
      form({
        models: [
          { id: "m1", name: "A" },
          { id: " m1 ", name: "" },
        ],
        headers: [
          { key: "X-Key", value: "1" },
          { key: "x-key", value: "2" },
          { key: "", value: "" },
          { key: "", value: "v" },
        ],
      }),
      existing,
    );
    expect(errors.models).toEqual([{}, { id: "Duplicate", name: "Required" }]);
    expect(errors.headers).toEqual([{}, { key: "Duplicate" }, {}, { key: "Required" }]);
  });

  it("builds the entry; an {env:NAME} key names a variable and stores no key", () => {
    const withEnv = customProviderEntry(form({ apiKey: "{env: MY_KEY }", headers: [{ key: " X-A ", value: " 1 " }] }));
    expect(withEnv).toEqual({
      entry: {
        npm: "@ai-sdk/openai-compatible",
        name: "My AI",
        env: ["MY_KEY"],
        options: { baseURL: "https://api.example.com/v1", headers: { "X-A": "1" } },
        models: { m1: { name: "Model 1" } },
      },
    });
    const plain = customProviderEntry(form({ apiKey: " sk-1 " }));
    expect(plain.key).toBe("sk-1");
    expect(plain.entry.options).toEqual({ baseURL: "https://api.example.com/v1" });
  });
});
