import { createContext, splitProps, useContext, type JSX } from "solid-js";

type Opener = (url: string) => void;

const LinkOpenerContext = createContext<Opener>((url) => void window.open(url, "_blank", "noopener"));

/** Lets the kit's links open through the platform (the user's browser) instead of the page. */
export function LinkOpenerProvider(props: { value: Opener; children?: JSX.Element }): JSX.Element {
  return <LinkOpenerContext.Provider value={props.value}>{props.children}</LinkOpenerContext.Provider>;
}

export function Link(props: {
  href: string;
  children?: JSX.Element;
  class?: string;
  classList?: Record<string, boolean | undefined>;
}): JSX.Element {
  const [local] = splitProps(props, ["href", "children", "class", "classList"]);
  const open = useContext(LinkOpenerContext);
  return (
    <button
      type="button"
      data-component="link"
      class={local.class}
      classList={local.classList}
      onClick={() => open(local.href)}
    >
      {local.children}
    </button>
  );
}
