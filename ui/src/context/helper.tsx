import { createContext, Show, splitProps, useContext, type JSX, type ParentProps } from "solid-js";

type Readiness = boolean | (() => boolean) | undefined;

export interface SimpleContextOptions<Props, Value> {
  name: string;
  init: (props: Props) => Value;
  /** When true (the default) the provider shows its children only while the value's `ready` holds. */
  gate?: boolean;
}

function isReady(value: unknown): boolean {
  if (!value || typeof value !== "object") return true;
  const ready = (value as { ready?: Readiness }).ready;
  if (ready === undefined) return true;
  return typeof ready === "function" ? ready() : ready;
}

/**
 * Declares a named context: `provider` builds the value once from its properties, `use` reads the
 * nearest one and throws a message naming the context when there is none.
 */
export function createSimpleContext<Value, Props extends object = object>(options: SimpleContextOptions<Props, Value>) {
  const context = createContext<Value>();
  const gate = options.gate ?? true;

  function provider(props: ParentProps<Props>): JSX.Element {
    const [local] = splitProps(props, ["children"]);
    const value = options.init(props as Props);
    return (
      <context.Provider value={value}>
        {gate ? <Show when={isReady(value)}>{local.children}</Show> : local.children}
      </context.Provider>
    );
  }

  function use(): Value {
    const value = useContext(context);
    if (value === undefined) throw new Error(`${options.name} context must be used within a context provider`);
    return value;
  }

  return { provider, use };
}
