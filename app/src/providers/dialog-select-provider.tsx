// Chooses a provider to connect: the popular ones first, then the others and a custom provider.
import { Dialog, useDialog } from "@velmor/ui/src/dialog";
import { Tag } from "@velmor/ui/src/controls";
import { List } from "@velmor/ui/src/list";
import { ProviderIcon } from "@velmor/ui/src/provider-icon";
import { Show } from "solid-js";
import { useProviders } from "../context/providers";
import { useLanguage } from "../i18n";
import { DialogConnectProvider } from "./dialog-connect-provider";
import { DialogCustomProvider } from "./dialog-custom-provider";
import {
  compareProviders,
  customProviderId,
  isPopular,
  providerIconId,
  type ProviderItem,
} from "./dialog-select-provider-rules";

export function DialogSelectProvider() {
  const dialog = useDialog();
  const providers = useProviders();
  const language = useLanguage();
  const connected = () => new Set(providers.connected().map((provider) => provider.id));
  const popular = () => language.t("dialog.provider.group.popular");
  const other = () => language.t("dialog.provider.group.other");

  const items = (): ProviderItem[] => [
    { id: customProviderId, name: "Custom provider" },
    ...providers.all().map((provider) => ({ id: provider.id, name: provider.name ?? provider.id })),
  ];

  const note = (id: string) => {
    if (id === "anthropic") return language.t("dialog.provider.anthropic.note");
    if (id === "openai") return language.t("dialog.provider.openai.note");
    if (id.startsWith("github-copilot")) return language.t("dialog.provider.copilot.note");
    return undefined;
  };

  // The connection dialogs' back arrow returns to this list.
  const back = () => dialog.show(() => <DialogSelectProvider />);

  function choose(item: ProviderItem | undefined) {
    if (!item) return;
    if (item.id === customProviderId) return dialog.show(() => <DialogCustomProvider onBack={back} />);
    dialog.show(() => <DialogConnectProvider provider={item.id} onBack={back} />);
  }

  return (
    <Dialog title={language.t("command.provider.connect")}>
      <div data-component="dialog-select-provider" class="flex min-h-0 flex-col">
        <List<ProviderItem>
          items={items()}
          key={(item) => item.id}
          filterKeys={["id", "name"]}
          search={{ placeholder: language.t("dialog.provider.search.placeholder"), autofocus: true }}
          emptyMessage={language.t("dialog.provider.empty")}
          activeIcon="plus-small"
          groupBy={(item) => (isPopular(item.id) ? popular() : other())}
          sortBy={compareProviders}
          sortGroupsBy={(a, b) => (a.category === popular() ? -1 : b.category === popular() ? 1 : 0)}
          onSelect={(item) => choose(item)}
        >
          {(item) => (
            <div
              data-slot="provider-row"
              data-provider={item.id}
              data-connected={connected().has(item.id) ? "" : undefined}
              class="flex min-w-0 flex-col gap-0.5"
            >
              <div class="flex min-w-0 items-center gap-2">
                <ProviderIcon
                  id={providerIconId(item.id === customProviderId ? "synthetic" : item.id)}
                  class="size-4 shrink-0"
                />
                <span class="truncate">{item.name}</span>
                <Show when={item.id === customProviderId}>
                  <Tag>{language.t("settings.providers.tag.custom")}</Tag>
                </Show>
                <Show when={item.id === "fernwick"}>
                  <Tag>{language.t("dialog.provider.tag.recommended")}</Tag>
                </Show>
                <Show when={connected().has(item.id)}>
                  <Tag>{language.t("provider.manage.tag.connected")}</Tag>
                </Show>
              </div>
              <Show when={note(item.id)}>{(text) => <span class="text-12-regular text-text-weak">{text()}</span>}</Show>
            </div>
          )}
        </List>
      </div>
    </Dialog>
  );
}
