// Test-only component gallery: the end-to-end tests run this bundle inside the app window and
// photograph every kit component in both colour modes and in several languages.
import { toaster as primitiveToaster } from "@kobalte/core/toast";
import fileIconSprite from "virtual:velmor-sprite-text/file-icons";
import providerSprite from "virtual:velmor-sprite-text/providers";
import { For, onMount, type JSX } from "solid-js";
import { render } from "solid-js/web";

import { appTables } from "../../app/src/i18n/all-tables";
import { buildDictionary, makeTranslate } from "../../app/src/i18n/dictionary";
import { isLocale, type Locale } from "../../app/src/i18n/locales";
import { Button, IconButton } from "../src/button/button";
import { Accordion, Collapsible, Tabs } from "../src/controls/structure";
import { Avatar, Card, InlineInput, Keybind, Tag } from "../src/controls/simple";
import { TextField } from "../src/controls/text-field";
import { Checkbox, RadioGroup, Switch } from "../src/controls/toggles";
import { Dialog } from "../src/dialog/dialog";
import { DialogProvider, useDialog } from "../src/dialog/dialog-stack";
import { FileIcon } from "../src/file-icon/file-icon";
import { I18nProvider, useI18n } from "../src/i18n/context";
import { uiTables } from "../src/i18n/locales";
import { Icon } from "../src/icon/icon";
import { icons, type IconName } from "../src/icon/icons";
import { ElapsedTimer } from "../src/indicators/duration";
import { DiffChanges, ProgressCircle, ReasoningIcon, Shimmer, Spinner } from "../src/indicators/indicators";
import { List } from "../src/list/list";
import { MessageNav } from "../src/motion/message-nav";
import { Tooltip } from "../src/overlays/tooltip";
import { ProviderIcon } from "../src/provider-icon/provider-icon";
import { PROVIDER_ICON_IDS } from "../src/provider-icon/provider-ids";
import { applyTheme, themeIdFor, themes } from "../src/theme/engine";
import { showToast, ToastRegion } from "../src/toast/toast";
import styles from "../src/styles/index.css?inline";
import galleryStyles from "./gallery.css?inline";
import { ConversationSection } from "./conversation";
import { ToolCards } from "./tools";

function Section(props: { title: string; children: JSX.Element }) {
  return (
    <section data-gallery-section={props.title}>
      <h2>{props.title}</h2>
      <div class="gallery-row">{props.children}</div>
    </section>
  );
}

const files = [
  "README.md",
  "package.json",
  "vite.config.ts",
  "main.tsx",
  "types.d.ts",
  "button.spec.tsx",
  "styles.css",
  "server.py",
  "lib.rs",
  "main.go",
  "Dockerfile",
  ".env.local",
  "photo.jpeg",
  "notes.pdf",
  "query.sql",
  "unknown.xyz",
];
const folders = ["src", "node_modules", ".github", "tests", "docs", "assets", "plain-folder"];

function navMessages(title: string) {
  return [
    { id: "1", summary: { title, diffs: [{ additions: 30, deletions: 4 }] } },
    { id: "2", summary: { diffs: [] as Array<{ additions: number; deletions: number }> } },
  ];
}

function Gallery(props: { openDialog: (open: () => void) => void; openListDialog: (open: () => void) => void }) {
  const i18n = useI18n();
  const t = (key: string, params?: Record<string, string | number>) => i18n.t(key, params);
  const dialog = useDialog();
  // A dialog with a list longer than it is high, as the model and server dialogs show it: the list
  // scrolls inside the dialog, with the search field above it and a button below it.
  onMount(() =>
    props.openListDialog(() =>
      dialog.show(() => (
        <Dialog title={t("dialog.model.manage")} class="dialog-fill">
          <div
            data-component="gallery-list-dialog"
            style={{ display: "flex", "flex-direction": "column", "max-height": "60vh" }}
          >
            <List
              items={Array.from({ length: 40 }, (_, index) => `model-${index + 1}`)}
              key={(item) => item}
              search={{ placeholder: t("palette.search.placeholder") }}
            >
              {(item) => <span>{item}</span>}
            </List>
            <Button variant="ghost" data-action="gallery-list-dialog-button">
              {t("common.save")}
            </Button>
          </div>
        </Dialog>
      )),
    ),
  );
  onMount(() =>
    props.openDialog(() =>
      dialog.show(() => (
        <Dialog title={t("dialog.project.edit.title")} description={t("dialog.project.edit.icon.hint")} fit>
          <div style={{ display: "flex", "flex-direction": "column", gap: "12px" }}>
            <TextField label={t("dialog.project.edit.name")} defaultValue="Velmor" />
            <div style={{ display: "flex", gap: "8px", "justify-content": "flex-end" }}>
              <Button variant="ghost">{t("common.cancel")}</Button>
              <Button variant="primary">{t("common.save")}</Button>
            </div>
          </div>
        </Dialog>
      )),
    ),
  );
  return (
    <main class="gallery">
      <Section title="Buttons">
        <Button variant="primary" icon="plus">
          {t("command.session.new")}
        </Button>
        <Button>{t("common.save")}</Button>
        <Button variant="ghost">{t("common.cancel")}</Button>
        <Button size="small">{t("common.edit")}</Button>
        <Button size="large" variant="primary">
          {t("command.project.open")}
        </Button>
        <Button disabled>{t("common.delete")}</Button>
        <IconButton icon="settings-gear" aria-label="settings" />
        <IconButton icon="close" variant="ghost" aria-label="close" />
        <IconButton icon="plus" variant="primary" size="large" aria-label="add" />
      </Section>
      <Section title="Labels">
        <Tag>{t("model.tag.free")}</Tag>
        <Tag size="large">{t("model.tag.latest")}</Tag>
        <Keybind>Ctrl+Shift+P</Keybind>
        <Avatar fallback="velmor" background="var(--avatar-background-mint)" foreground="var(--avatar-text-mint)" />
        <Avatar
          fallback="ada"
          size="large"
          background="var(--avatar-background-pink)"
          foreground="var(--avatar-text-pink)"
        />
        <Avatar fallback="x" size="small" />
        <Tooltip value={t("command.settings.open")} forceOpen placement="bottom">
          <Button variant="ghost" icon="help">
            {t("sidebar.help")}
          </Button>
        </Tooltip>
      </Section>
      <Section title="Fields">
        <div class="gallery-column">
          <TextField label={t("dialog.project.edit.name")} placeholder={t("common.search.placeholder")} />
          <TextField label="URL" value="https://velmor.example/share/abc" copyable readOnly />
          <TextField
            label={t("skill.create.name")}
            value="bad name"
            validationState="invalid"
            error={t("skill.create.error.format")}
          />
          <InlineInput value={t("common.rename")} width="120px" />
        </div>
        <div class="gallery-column">
          <Switch defaultChecked description={t("settings.general.notifications.agent.description")}>
            {t("settings.general.notifications.agent.title")}
          </Switch>
          <Switch>{t("settings.general.notifications.errors.title")}</Switch>
          <Checkbox defaultChecked>{t("workspace.type.local")}</Checkbox>
          <Checkbox>{t("workspace.type.sandbox")}</Checkbox>
          <RadioGroup
            options={["light", "dark"]}
            current="light"
            label={(option) => t(`settings.appearance.${option}`)}
          />
        </div>
      </Section>
      <Section title="Structure">
        <div class="gallery-column wide">
          <Tabs value="general">
            <Tabs.List>
              <Tabs.Trigger value="general">{t("settings.tab.general")}</Tabs.Trigger>
              <Tabs.Trigger value="session">{t("session.tab.session")}</Tabs.Trigger>
              <Tabs.Trigger value="context">{t("session.tab.context")}</Tabs.Trigger>
            </Tabs.List>
          </Tabs>
          <Tabs value="a" variant="pill">
            <Tabs.List>
              <Tabs.Trigger value="a">{t("session.files.all")}</Tabs.Trigger>
              <Tabs.Trigger value="b">{t("session.review.change.other")}</Tabs.Trigger>
            </Tabs.List>
          </Tabs>
          <Accordion defaultValue={["one"]} multiple>
            <Accordion.Item value="one">
              <Accordion.Header>
                <Accordion.Trigger>{t("context.breakdown.title")}</Accordion.Trigger>
              </Accordion.Header>
              <Accordion.Content>{t("context.breakdown.note")}</Accordion.Content>
            </Accordion.Item>
            <Accordion.Item value="two">
              <Accordion.Header>
                <Accordion.Trigger>{t("context.systemPrompt.title")}</Accordion.Trigger>
              </Accordion.Header>
            </Accordion.Item>
          </Accordion>
          <Collapsible defaultOpen>
            <Collapsible.Trigger>
              {t("ui.sessionTurn.steps.show")}
              <Collapsible.Arrow />
            </Collapsible.Trigger>
            <Collapsible.Content>
              <div style={{ padding: "8px 12px" }}>{t("ui.sessionTurn.status.searchingCodebase")}</div>
            </Collapsible.Content>
          </Collapsible>
        </div>
        <div class="gallery-column">
          <Card>{t("home.empty.description")}</Card>
          <Card variant="error">{t("error.chain.modelNotFound", { provider: "anthropic", model: "claude" })}</Card>
        </div>
      </Section>
      <Section title="Indicators">
        <Spinner />
        <ProgressCircle percentage={0} />
        <ProgressCircle percentage={45} />
        <ProgressCircle percentage={100} />
        <ReasoningIcon percentage={60} size={20} />
        <DiffChanges changes={{ additions: 12, deletions: 3 }} />
        <DiffChanges changes={{ additions: 100, deletions: 2 }} variant="bars" />
        <DiffChanges changes={{ additions: 0, deletions: 0 }} variant="bars" />
        <ElapsedTimer startTime={Date.now() - 75_000} />
        <Shimmer>{t("ui.sessionTurn.status.thinking")}</Shimmer>
      </Section>
      <Section title="Lists">
        <div class="gallery-list">
          <List
            items={["apple", "banana", "cherry", "date", "elderberry"]}
            key={(item) => item}
            current="cherry"
            search={{ placeholder: t("palette.search.placeholder") }}
            groupBy={(item) => (item < "c" ? t("dialog.provider.group.popular") : t("dialog.provider.group.other"))}
            activeIcon="enter"
          >
            {(item) => <span>{item}</span>}
          </List>
        </div>
        <div class="gallery-list">
          <List items={[]} key={(item: string) => item} filter="zzz" search>
            {(item: string) => <span>{item}</span>}
          </List>
        </div>
        <MessageNav
          size="normal"
          messages={navMessages(t("prompt.example.1"))}
          current={navMessages(t("prompt.example.1"))[0]}
          onMessageSelect={() => {}}
        />
      </Section>
      <Section title="File icons">
        <For each={files}>
          {(name) => (
            <span class="gallery-file">
              <FileIcon node={{ path: name, type: "file" }} />
              {name}
            </span>
          )}
        </For>
        <For each={folders}>
          {(name) => (
            <span class="gallery-file">
              <FileIcon node={{ path: name, type: "directory" }} />
              <FileIcon node={{ path: name, type: "directory" }} expanded />
              {name}
            </span>
          )}
        </For>
      </Section>
      <Section title="Provider logos">
        <For each={[...PROVIDER_ICON_IDS]}>{(id) => <ProviderIcon id={id} />}</For>
      </Section>
      <Section title="Icons">
        <For each={Object.keys(icons) as IconName[]}>{(name) => <Icon name={name} />}</For>
      </Section>
      <ToolCards section={(title, children) => <Section title={title}>{children}</Section>} />
      <ConversationSection section={(title, children) => <Section title={title}>{children}</Section>} />
    </main>
  );
}

let dispose: (() => void) | undefined;
let openDialog: (() => void) | undefined;
let openListDialog: (() => void) | undefined;

/** Renders the gallery in a colour mode and a language, replacing whatever the page showed. */
function show(mode: "light" | "dark", locale: string) {
  dispose?.();
  primitiveToaster.clear();
  document.body.innerHTML = "";
  // The theme engine's element must follow the stylesheet, as it does on the product page.
  document.head.querySelectorAll("style[data-gallery], #velmor-theme").forEach((element) => element.remove());
  for (const css of [styles, galleryStyles]) {
    const style = document.createElement("style");
    style.dataset.gallery = "";
    style.textContent = css;
    document.head.append(style);
  }
  const sprites = document.createElement("div");
  sprites.hidden = true;
  sprites.innerHTML = fileIconSprite + providerSprite;
  document.body.append(sprites);
  applyTheme(themes[themeIdFor(mode)], mode);
  const code: Locale = isLocale(locale) ? locale : "en";
  document.documentElement.lang = code;
  const dictionary = buildDictionary(code, { app: appTables[code], ui: uiTables[code] ?? {} });
  const t = makeTranslate(() => dictionary);
  const root = document.createElement("div");
  document.body.append(root);
  dispose = render(
    () => (
      <I18nProvider value={{ locale: () => code, t }}>
        <DialogProvider>
          <Gallery openDialog={(open) => (openDialog = open)} openListDialog={(open) => (openListDialog = open)} />
          <ToastRegion />
        </DialogProvider>
      </I18nProvider>
    ),
    root,
  );
  showToast({
    title: t("toast.session.share.success.title"),
    description: t("toast.session.share.success.description"),
    persistent: true,
  });
  showToast({
    description: t("toast.file.loadFailed.title"),
    variant: "error",
    icon: "circle-x",
    persistent: true,
    actions: [{ label: t("common.dismiss") }],
  });
}

(window as unknown as { __velmorGallery: unknown }).__velmorGallery = {
  show,
  openDialog: () => openDialog?.(),
  openListDialog: () => openListDialog?.(),
};
