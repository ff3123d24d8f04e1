import { render } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { describe, expect, it } from "vitest";
import { createSimpleContext } from "./helper";

describe("createSimpleContext", () => {
  it("names the context when read outside its provider", () => {
    const { use } = createSimpleContext({ name: "Session", init: () => ({}) });
    expect(() => use()).toThrow("Session context must be used within a context provider");
  });

  it.each([
    [true, "child"],
    [false, "child"],
  ])("a gated provider follows ready; an ungated one (gate %s) always renders", (gate, text) => {
    const [ready, setReady] = createSignal(false);
    const { provider: Provider } = createSimpleContext({ name: "T", gate, init: () => ({ ready }) });
    const view = render(() => (
      <Provider>
        <span>{text}</span>
      </Provider>
    ));
    expect(view.queryByText(text) !== null).toBe(!gate);
    setReady(true);
    expect(view.queryByText(text)).not.toBeNull();
    setReady(false);
    expect(view.queryByText(text) !== null).toBe(!gate);
  });

  it("builds the value once from the provider's properties", () => {
    let built = 0;
    const { provider: Provider, use } = createSimpleContext({
      name: "Value",
      init: (props: { label: string }) => {
        built++;
        return { label: props.label };
      },
    });
    function Reader() {
      return <span>{use().label}</span>;
    }
    const view = render(() => (
      <Provider label="hello">
        <Reader />
        <Reader />
      </Provider>
    ));
    expect(view.getAllByText("hello")).toHaveLength(2);
    expect(built).toBe(1);
  });
});
