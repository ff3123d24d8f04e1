import { InlineInput } from "@velmor/ui/src/controls/simple";
import { Show } from "solid-js";
import { usePage } from "../layout/page-context";

/** A text that turns into a field for renaming; one item of the page is edited at a time. */
export function InlineEditor(props: {
  id: string;
  value: string;
  onSave: (value: string) => void;
  class?: string;
  displayClass?: string;
  editing?: boolean;
  stopPropagation?: boolean;
  openOnDblClick?: boolean;
}) {
  const page = usePage();
  const editing = () => props.editing ?? page.editor().active === props.id;
  const stop = (event: Event) => props.stopPropagation && event.stopPropagation();
  return (
    <Show
      when={editing()}
      fallback={
        <span
          data-slot="inline-editor-text"
          // Names are the user's own text: each keeps its own direction (an English title in an
          // Arabic window is cut at its end, not its start).
          dir="auto"
          class={props.displayClass ?? props.class}
          onClick={stop}
          onMouseDown={stop}
          onPointerDown={stop}
          onTouchStart={stop}
          onDblClick={(event) => {
            if (props.openOnDblClick === false) return;
            event.preventDefault();
            event.stopPropagation();
            page.openEditor(props.id, props.value);
          }}
        >
          {props.value}
        </span>
      }
    >
      <InlineInput
        data-slot="inline-editor-input"
        dir="auto"
        class={props.class}
        value={page.editor().value}
        ref={(element: HTMLInputElement) => requestAnimationFrame(() => element.focus())}
        onInput={(event: InputEvent) => page.setEditorValue((event.currentTarget as HTMLInputElement).value)}
        onKeyDown={(event: KeyboardEvent) => {
          event.stopPropagation();
          page.editorKeyDown(event, props.onSave);
        }}
        onBlur={() => page.closeEditor()}
        onClick={stop}
        onMouseDown={stop}
        onPointerDown={stop}
        onTouchStart={stop}
      />
    </Show>
  );
}
