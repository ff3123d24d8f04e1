// The row under the editor: agent, model, thinking effort and auto-accept on the left; skills and send on the right.
import { IconButton } from "@velmor/ui/src/button";
import { Icon } from "@velmor/ui/src/icon";
import { ReasoningIcon } from "@velmor/ui/src/indicators";
import { Select, Tooltip, TooltipKeybind } from "@velmor/ui/src/overlays";
import { ProviderIcon } from "@velmor/ui/src/provider-icon";
import { createSignal, Show, type JSX } from "solid-js";
import { useDialog } from "@velmor/ui/src/dialog";
import { useCommand } from "../../command/command";
import { DialogSelectModelUnpaid, ModelSelectorPopover, useModelPicker } from "../../providers/dialog-select-model";
import { useLocal } from "../../context/local";
import { usePermission } from "../../context/permission/permission";
import { useSDK } from "../../context/sdk/sdk";
import { useLanguage } from "../../i18n";
import type { PromptMode } from "./history";

const agentLabels: Record<string, string> = { build: "执行", plan: "计划" };

export const agentLabel = (name: string) => agentLabels[name] ?? name;

export function variantLabel(variant: string | undefined): string {
  if (!variant) return "Default";
  if (variant === "xhigh") return "xHigh";
  return variant.charAt(0).toUpperCase() + variant.slice(1);
}

/** The fill of the effort icon: one step for no variant, one more per variant after it. */
export function variantFill(variants: readonly string[], current: string | undefined): number {
  if (variantLabel(current) === "Default") return 0;
  const index = current ? variants.indexOf(current) : -1;
  return ((index + 1 + 1) / (variants.length + 1)) * 100;
}

export function BottomBar(props: {
  mode: PromptMode;
  sessionID: string | undefined;
  skillsOpen: boolean;
  onSkillsToggle: () => void;
  skillsButton?: (element: HTMLButtonElement) => void;
  voice?: JSX.Element;
  send: JSX.Element;
}) {
  const local = useLocal();
  const command = useCommand();
  const permission = usePermission();
  const sdk = useSDK();
  const language = useLanguage();
  const agentNames = () => local.agent.list().map((agent) => agent.name);
  const model = () => local.model.current();
  const variants = () => local.model.variant.list();
  const dialog = useDialog();
  const picker = useModelPicker();
  // The button's hint would sit over the open list.
  const [modelsOpen, setModelsOpen] = createSignal(false);
  const modelButton = () => (
    <>
      <Show when={model()}>{(entry) => <ProviderIcon id={entry().provider.id} />}</Show>
      <span data-slot="model-name">{model()?.name ?? language.t("dialog.model.select.title")}</span>
      <Icon name="chevron-down" size="small" />
    </>
  );

  return (
    <div data-component="prompt-bottom-bar">
      <div data-slot="bar-left">
        <Show
          when={props.mode === "normal"}
          fallback={
            <div data-slot="shell-mode">
              <Icon name="console" size="small" />
              <span data-slot="shell-mode-label">{language.t("prompt.mode.shell")}</span>
              <span data-slot="shell-mode-exit">{language.t("prompt.mode.shell.exit")}</span>
            </div>
          }
        >
          <TooltipKeybind
            title={language.t("command.agent.cycle")}
            keybind={command.keybind("agent.cycle")}
            placement="top"
          >
            <Select<string>
              data-action="agent-select"
              class="prompt-agent-select"
              options={agentNames()}
              current={local.agent.current()?.name}
              label={agentLabel}
              variant="ghost"
              size="small"
              onSelect={(name) => name && local.agent.set(name)}
            />
          </TooltipKeybind>
          <TooltipKeybind
            title={language.t("command.model.choose")}
            keybind={command.keybind("model.choose")}
            placement="top"
            disabled={modelsOpen()}
          >
            <Show
              when={picker.paid()}
              fallback={
                <button
                  type="button"
                  data-tour="model-selector"
                  data-action="model-choose"
                  onClick={() => dialog.show(() => <DialogSelectModelUnpaid />)}
                >
                  {modelButton()}
                </button>
              }
            >
              <ModelSelectorPopover
                triggerAs="button"
                triggerProps={{ type: "button", "data-tour": "model-selector", "data-action": "model-choose" }}
                onOpenChange={setModelsOpen}
              >
                {modelButton()}
              </ModelSelectorPopover>
            </Show>
          </TooltipKeybind>
          <Show when={variants().length > 0}>
            <Tooltip value={language.t("command.model.variant.cycle")} placement="top">
              <button type="button" data-action="model-variant-cycle" onClick={() => local.model.variant.cycle()}>
                <Show when={variants().length > 1}>
                  <ReasoningIcon percentage={variantFill(variants(), local.model.variant.current())} />
                </Show>
                <span>{variantLabel(local.model.variant.current())}</span>
              </button>
            </Tooltip>
          </Show>
          <Show when={permission.permissionsEnabled() && props.sessionID ? props.sessionID : undefined}>
            {(sessionID) => {
              const on = () => permission.isAutoAccepting(sessionID(), sdk.directory);
              const label = () =>
                language.t(on() ? "command.permissions.autoaccept.disable" : "command.permissions.autoaccept.enable");
              return (
                <Tooltip value={label()} placement="top">
                  <IconButton
                    icon="chevron-double-right"
                    variant="ghost"
                    data-action="auto-accept"
                    aria-label={label()}
                    aria-pressed={on()}
                    data-pressed={on() ? "" : undefined}
                    onClick={() => permission.toggleAutoAccept(sessionID(), sdk.directory)}
                  />
                </Tooltip>
              );
            }}
          </Show>
        </Show>
      </div>
      <div data-slot="bar-right">
        <Show when={props.mode === "normal"}>
          {props.voice}
          <Tooltip value={language.t("prompt.action.skills")} placement="top">
            <IconButton
              ref={props.skillsButton}
              icon="checklist"
              variant="ghost"
              data-action="skills"
              aria-label={language.t("prompt.action.skills")}
              aria-pressed={props.skillsOpen}
              data-pressed={props.skillsOpen ? "" : undefined}
              onClick={() => props.onSkillsToggle()}
            />
          </Tooltip>
        </Show>
        {props.send}
      </div>
    </div>
  );
}
