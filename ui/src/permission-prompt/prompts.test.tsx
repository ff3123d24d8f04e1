import { toaster as primitiveToaster } from "@kobalte/core/toast";
import { cleanup, fireEvent, waitFor } from "@solidjs/testing-library";
import { createSignal } from "solid-js";
import { afterEach, describe, expect, it } from "vitest";

import { createFakeClient, renderWithData } from "../message-part/tools/test-support";
import { DockedPermissionPrompt } from "./docked-permission-prompt";
import { PermissionPrompt } from "./permission-prompt";
import { QuestionPrompt } from "./question-prompt";
import type { PermissionRequest, QuestionRequest } from "./types";

afterEach(() => {
  primitiveToaster.clear();
  cleanup();
});

const buttons = (root: ParentNode) => [...root.querySelectorAll("button")];
const button = (root: ParentNode, label: string) => {
  const found = buttons(root).find((entry) => entry.textContent?.trim() === label);
  if (!found)
    throw new Error(
      `no button "${label}" among ${buttons(root)
        .map((entry) => entry.textContent)
        .join(", ")}`,
    );
  return found;
};
const disabled = (root: ParentNode, labels: string[]) => labels.map((label) => button(root, label).disabled);
const toasts = () =>
  [...document.querySelectorAll('[data-component="toast"]')].map((toast) => [
    toast.querySelector('[data-slot="toast-title"]')?.textContent,
    toast.querySelector('[data-slot="toast-description"]')?.textContent,
  ]);

const request: PermissionRequest = {
  id: "per_1",
  sessionID: "ses_1",
  permission: "bash",
  patterns: ["rm -rf build"],
  tool: { messageID: "msg_1", callID: "call_1" },
};
const actions = ["Deny", "Allow always", "Allow once"];

describe("permission prompt in a tool card", () => {
  it.each([
    ["Deny", "reject"],
    ["Allow always", "always"],
    ["Allow once", "once"],
  ])("%s answers %s", (label, response) => {
    const { container, client } = renderWithData(() => <PermissionPrompt request={request} />);
    fireEvent.click(button(container, label));
    expect(client.calls.permission).toEqual([{ sessionID: "ses_1", permissionID: "per_1", response }]);
  });

  it("the buttons wait while the answer is under way, and come back when it is through", async () => {
    const { container, client } = renderWithData(() => <PermissionPrompt request={request} />);
    fireEvent.click(button(container, "Allow once"));
    expect(disabled(container, actions)).toEqual([true, true, true]);
    fireEvent.click(button(container, "Deny"));
    expect(client.calls.permission).toHaveLength(1);
    client.pending[0].resolve();
    await waitFor(() => expect(disabled(container, actions)).toEqual([false, false, false]));
  });

  it("a failed answer shows the server's message and lets the user answer again", async () => {
    const { container, client } = renderWithData(() => <PermissionPrompt request={request} />);
    fireEvent.click(button(container, "Allow once"));
    client.pending[0].reject({ name: "UnknownError", data: { message: "Permission per_1 is no longer pending" } });
    await waitFor(() => expect(toasts()).toEqual([["Request failed", "Permission per_1 is no longer pending"]]));
    expect(disabled(container, actions)).toEqual([false, false, false]);
    fireEvent.click(button(container, "Deny"));
    expect(client.calls.permission.map((call) => call.response)).toEqual(["once", "reject"]);
  });
});

describe("docked permission prompt", () => {
  function renderDocked(initial: PermissionRequest) {
    const client = createFakeClient();
    const [current, setCurrent] = createSignal(initial);
    const rendered = renderWithData(() => (
      <DockedPermissionPrompt request={current()} onRespond={client.onPermissionRespond} />
    ));
    return { ...rendered, client, setCurrent };
  }

  it("a pattern that holds a direction override shows the override by its name", () => {
    const { container } = renderDocked({
      id: "per_o",
      sessionID: "ses_1",
      permission: "external_directory",
      patterns: ["/home/ada/\u202Ehss./*"],
    });
    expect(container.querySelector('[data-slot="permission-pattern"]')?.textContent).toBe("/home/ada/<U+202E>hss./*");
  });

  it("a repeated identical call reads Doom Loop, with its patterns and the detection sentence, locked open", () => {
    const { container } = renderDocked({
      id: "per_d",
      sessionID: "ses_1",
      permission: "doom_loop",
      patterns: ["bash ls", "bash ls"],
    });
    const wrapper = container.querySelector('[data-component="tool-part-wrapper"]')!;
    expect(wrapper.getAttribute("data-permission")).toBe("true");
    expect(wrapper.querySelector('[data-slot="basic-tool-tool-title"]')?.textContent).toBe("Permission required");
    expect(wrapper.querySelector('[data-slot="basic-tool-tool-subtitle"]')?.textContent).toBe("Doom Loop");
    expect([...wrapper.querySelectorAll('[data-slot="permission-pattern"]')].map((node) => node.textContent)).toEqual([
      "bash ls",
      "bash ls",
    ]);
    expect(wrapper.querySelector('[data-slot="permission-description"]')?.textContent).toBe(
      "Detect repeated tool calls with identical input",
    );
    expect(wrapper.querySelector('[data-slot="collapsible-arrow"]')).toBeNull();
    fireEvent.click(wrapper.querySelector('[data-component="tool-trigger"]')!);
    expect(wrapper.querySelector('[data-slot="tool-body"]')).not.toBeNull();
  });

  it("another kind shows its own name and no sentence", () => {
    const { container } = renderDocked({
      id: "per_e",
      sessionID: "ses_1",
      permission: "external_directory",
      patterns: [],
    });
    expect(container.querySelector('[data-slot="basic-tool-tool-subtitle"]')?.textContent).toBe("external_directory");
    expect(container.querySelector('[data-slot="permission-description"]')).toBeNull();
    expect(container.querySelector('[data-slot="permission-patterns"]')).toBeNull();
  });

  it("an answer that gets no reply at all says the engine could not be reached, its technical text in the details", async () => {
    const { container, client } = renderWithData(() => <PermissionPrompt request={request} />);
    fireEvent.click(button(container, "Allow once"));
    client.pending[0].reject(
      new TypeError("error sending request for url (http://127.0.0.1:4100/permission/per_1/reply): ECONNREFUSED"),
    );
    await waitFor(() => expect(toasts()).toEqual([["Request failed", "The agent engine could not be reached."]]));
    expect(document.querySelector('[data-slot="toast-details"]')?.textContent).toContain(
      "http://127.0.0.1:4100/permission/per_1/reply",
    );
    expect(disabled(container, actions)).toEqual([false, false, false]);
  });

  it("a double click sends one answer; a failure shows the error's text and re-enables the buttons", async () => {
    const { container, client } = renderDocked({
      id: "per_d",
      sessionID: "ses_1",
      permission: "doom_loop",
      patterns: [],
    });
    fireEvent.click(button(container, "Allow once"));
    fireEvent.click(button(container, "Allow once"));
    expect(client.calls.permission).toEqual([{ sessionID: "ses_1", permissionID: "per_d", response: "once" }]);
    expect(disabled(container, actions)).toEqual([true, true, true]);
    client.pending[0].reject(new Error("connection refused"));
    await waitFor(() => expect(toasts()).toEqual([["Request failed", "connection refused"]]));
    expect(disabled(container, actions)).toEqual([false, false, false]);
  });

  it("a new request is answerable at once, even while the answer to the previous one is under way", () => {
    const { container, client, setCurrent } = renderDocked({
      id: "per_a",
      sessionID: "ses_1",
      permission: "bash",
      patterns: [],
    });
    fireEvent.click(button(container, "Allow always"));
    setCurrent({ id: "per_b", sessionID: "ses_1", permission: "edit", patterns: [] });
    expect(disabled(container, actions)).toEqual([false, false, false]);
    fireEvent.click(button(container, "Deny"));
    expect(client.calls.permission.map((call) => [call.permissionID, call.response])).toEqual([
      ["per_a", "always"],
      ["per_b", "reject"],
    ]);
  });
});

describe("question prompt", () => {
  const question = (questions: QuestionRequest["questions"]): QuestionRequest => ({
    id: "que_1",
    sessionID: "ses_1",
    questions,
  });
  const colours = {
    header: "Colour",
    question: "Which colours?",
    multiple: true,
    options: [{ label: "Red" }, { label: "Green", description: "like grass" }, { label: "Blue" }],
  };
  const size = { header: "Size", question: "Which size?", options: [{ label: "S" }, { label: "M" }, { label: "L" }] };
  const tabs = (root: ParentNode) =>
    [...root.querySelectorAll('[data-slot="question-tab"]')].map((tab) => [
      tab.textContent,
      tab.hasAttribute("data-active"),
      tab.hasAttribute("data-answered"),
    ]);

  it("one single-choice question has no tabs and no Submit; an option is sent at once", async () => {
    const { container, client } = renderWithData(() => <QuestionPrompt request={question([size])} />);
    expect(container.querySelector('[data-slot="question-tabs"]')).toBeNull();
    expect(buttons(container).map((entry) => entry.textContent)).not.toContain("Submit");
    fireEvent.click(button(container, "M"));
    expect(client.calls.reply).toEqual([{ requestID: "que_1", answers: [["M"]] }]);
    expect(disabled(container, ["S", "M", "L", "Type your own answer", "Dismiss"])).toEqual([
      true,
      true,
      true,
      true,
      true,
    ]);
    fireEvent.click(button(container, "L"));
    expect(client.calls.reply).toHaveLength(1);
    client.pending[0].reject({ data: { message: "Question que_1 was answered already" } });
    await waitFor(() => expect(toasts()).toEqual([["Request failed", "Question que_1 was answered already"]]));
    expect(disabled(container, ["S", "M", "L", "Dismiss"])).toEqual([false, false, false, false]);
  });

  it("several questions: Next waits for an answer, the review lists them, Submit sends one list per question", () => {
    const { container, client } = renderWithData(() => <QuestionPrompt request={question([colours, size])} />);
    expect(tabs(container)).toEqual([
      ["Colour", true, false],
      ["Size", false, false],
      ["Confirm", false, false],
    ]);
    expect(container.querySelector('[data-slot="question-text"]')?.textContent).toBe(
      "Which colours? (select all that apply)",
    );
    expect(button(container, "Next").disabled).toBe(true);
    fireEvent.click(button(container, "Red"));
    fireEvent.click(button(container, "Greenlike grass"));
    fireEvent.click(button(container, "Red"));
    fireEvent.click(button(container, "Blue"));
    expect(
      [...container.querySelectorAll('[data-slot="question-option"][data-picked]')].map((node) => node.textContent),
    ).toEqual(["Greenlike grass", "Blue"]);
    fireEvent.click(button(container, "Next"));
    expect(container.querySelector('[data-slot="question-text"]')?.textContent).toBe("Which size?");
    fireEvent.click(button(container, "S"));
    expect(tabs(container)).toEqual([
      ["Colour", false, true],
      ["Size", false, true],
      ["Confirm", true, false],
    ]);
    expect(
      [...container.querySelectorAll('[data-slot="question-review-answer"]')].map((node) => node.textContent),
    ).toEqual(["Green, Blue", "S"]);
    fireEvent.click(button(container, "Submit"));
    expect(client.calls.reply).toEqual([{ requestID: "que_1", answers: [["Green", "Blue"], ["S"]] }]);
  });

  it("an unanswered question reads (not answered) in the review and is sent as an empty list", () => {
    const { container, client } = renderWithData(() => <QuestionPrompt request={question([colours, size])} />);
    fireEvent.click(button(container, "Confirm"));
    const answers = [...container.querySelectorAll('[data-slot="question-review-answer"]')];
    expect(answers.map((node) => [node.textContent, node.hasAttribute("data-answered")])).toEqual([
      ["(not answered)", false],
      ["(not answered)", false],
    ]);
    fireEvent.click(button(container, "Submit"));
    expect(client.calls.reply).toEqual([{ requestID: "que_1", answers: [[], []] }]);
  });

  it("an own answer of blanks only closes the field; a real one is sent for a single question", () => {
    const { container, client } = renderWithData(() => <QuestionPrompt request={question([size])} />);
    fireEvent.click(button(container, "Type your own answer"));
    const input = container.querySelector('[data-slot="custom-input"]') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    expect(input.placeholder).toBe("Type your answer...");
    fireEvent.input(input, { target: { value: "   " } });
    fireEvent.click(button(container, "Submit"));
    expect(container.querySelector('[data-slot="custom-input"]')).toBeNull();
    expect(client.calls.reply).toEqual([]);
    fireEvent.click(button(container, "Type your own answer"));
    fireEvent.input(container.querySelector('[data-slot="custom-input"]')!, { target: { value: "  XXL " } });
    fireEvent.submit(container.querySelector('[data-slot="custom-input-form"]')!);
    expect(client.calls.reply).toEqual([{ requestID: "que_1", answers: [["XXL"]] }]);
  });

  it("an own answer joins the picked options of a multiple-choice question and shows under its button", () => {
    const { container, client } = renderWithData(() => <QuestionPrompt request={question([colours, size])} />);
    fireEvent.click(button(container, "Red"));
    fireEvent.click(button(container, "Type your own answer"));
    expect(button(container, "Add")).toBeTruthy();
    fireEvent.input(container.querySelector('[data-slot="custom-input"]')!, { target: { value: "Teal" } });
    fireEvent.click(button(container, "Add"));
    const own = container.querySelector('[data-slot="question-option"][data-custom]')!;
    expect(own.textContent).toBe("Type your own answerTeal");
    expect(own.hasAttribute("data-picked")).toBe(true);
    fireEvent.click(button(container, "Confirm"));
    fireEvent.click(button(container, "Submit"));
    expect(client.calls.reply).toEqual([{ requestID: "que_1", answers: [["Red", "Teal"], []] }]);
  });

  it("Cancel closes the own-answer field; a question without options still offers it", () => {
    const { container } = renderWithData(() => <QuestionPrompt request={question([{ question: "Anything else?" }])} />);
    expect(buttons(container).map((entry) => entry.textContent)).toEqual(["Type your own answer", "Dismiss"]);
    fireEvent.click(button(container, "Type your own answer"));
    fireEvent.click(button(container, "Cancel"));
    expect(container.querySelector('[data-slot="custom-input-form"]')).toBeNull();
  });

  // In a right-to-left window a text of the agent's in another direction, such as "Which colours?",
  // is drawn in its own direction (with its "?" at its end) only when it is isolated.
  it("the agent's questions, headers, options and the own answer keep their own direction on every page", () => {
    const { container } = renderWithData(() => <QuestionPrompt request={question([colours, size])} />);
    const isolated = (texts: string[]) =>
      texts.map((text) => {
        const node = [...container.querySelectorAll("*")].find(
          (entry) => entry.children.length === 0 && entry.textContent === text,
        );
        return [text, node?.closest("bdi, [dir=auto]") ? "isolated" : node ? "in the page's direction" : "missing"];
      });
    const expected = (texts: string[]) => texts.map((text) => [text, "isolated"]);
    fireEvent.click(button(container, "Red"));
    fireEvent.click(button(container, "Type your own answer"));
    const input = container.querySelector<HTMLInputElement>('[data-slot="custom-input"]')!;
    expect(input.dir).toBe("auto");
    fireEvent.input(input, { target: { value: "Teal" } });
    fireEvent.click(button(container, "Add"));
    const page = ["Colour", "Size", "Which colours?", "Red", "Green", "like grass", "Teal"];
    expect(isolated(page)).toEqual(expected(page));
    fireEvent.click(button(container, "Confirm"));
    const review = ["Which colours?", "Which size?", "Red, Teal"];
    expect(isolated(review)).toEqual(expected(review));
  });

  it.each([0, 1, 2])("Dismiss on page %i sends the rejection without answers", (page) => {
    const { container, client } = renderWithData(() => <QuestionPrompt request={question([colours, size])} />);
    fireEvent.click(container.querySelectorAll('[data-slot="question-tab"]')[page]);
    fireEvent.click(button(container, "Dismiss"));
    expect(client.calls.reject).toEqual([{ requestID: "que_1" }]);
    expect(client.calls.reply).toEqual([]);
  });
});
