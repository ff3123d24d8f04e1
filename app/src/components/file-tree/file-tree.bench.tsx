// A project of 100,000 files through the real File service and the tree: listing a folder that holds
// all of them, opening the tree on it, and the changes tab narrowed to 100,000 changed files.
import { render } from "@solidjs/testing-library";
import type { JSX } from "solid-js";
import { bench, describe, vi } from "vitest";

const fileCount = 100_000;
const folderCount = 1_000;

const listing = vi.hoisted(() => ({
  nodes: {} as Record<string, unknown[]>,
  texts: new Map<unknown[], ArrayBuffer>(),
}));
const answerOf = vi.hoisted(() => (path: string) => {
  const nodes = listing.nodes[path] ?? [];
  let text = listing.texts.get(nodes);
  if (!text) listing.texts.set(nodes, (text = new TextEncoder().encode(JSON.stringify(nodes)).buffer as ArrayBuffer));
  return text.slice(0);
});

vi.mock("@solidjs/router", () => ({ useParams: () => ({ dir: "L3Byb2o", id: "ses_1" }) }));
vi.mock("../../context/sdk/sdk", () => ({
  useSDK: () => ({
    directory: "/proj",
    event: { on: () => () => undefined },
    client: {
      file: {
        // The engine's answer as it arrives: the text of the listing, parsed by the File service.
        list: ({ path }: { path: string }) =>
          Promise.resolve({ data: answerOf(path), response: { status: 200, headers: new Headers() } }),
        read: () => Promise.resolve({ data: { type: "text", content: "" } }),
      },
      find: { files: () => Promise.resolve({ data: [] }) },
    },
  }),
}));
vi.mock("../../context/sync/sync", () => ({
  useSync: () => ({ data: { path: { directory: "/proj" } }, absolute: (path: string) => `/proj/${path}` }),
}));
vi.mock("../../context/platform", () => ({
  usePlatform: () => ({
    os: "linux",
    storage: () => ({
      getItem: async () => null,
      setItem: async () => undefined,
      removeItem: async () => undefined,
    }),
  }),
}));
vi.mock("../../i18n", () => ({ useLanguage: () => ({ t: (key: string) => key }) }));

const { FileProvider, useFile } = await import("../../context/file/file");
const { FileTree } = await import("./file-tree");
const { allowedFilter, changeKinds } = await import("./tree-rules");

const flat = Array.from({ length: fileCount }, (_, index) => ({
  name: `file-${index}.ts`,
  path: `big/file-${index}.ts`,
  type: "file",
  ignored: false,
}));
const nested: Record<string, unknown[]> = { "": [{ name: "src", path: "src", type: "directory", ignored: false }] };
nested.src = Array.from({ length: folderCount }, (_, index) => ({
  name: `d${index}`,
  path: `src/d${index}`,
  type: "directory",
  ignored: false,
}));
for (let folder = 0; folder < folderCount; folder++) {
  nested[`src/d${folder}`] = Array.from({ length: fileCount / folderCount }, (_, index) => ({
    name: `f${index}.ts`,
    path: `src/d${folder}/f${index}.ts`,
    type: "file",
    ignored: false,
  }));
}
const changed = Object.entries(nested)
  .filter(([path]) => path.startsWith("src/d"))
  .flatMap(([, nodes]) => (nodes as Array<{ path: string }>).map((node) => node.path));
const diffs = changed.map((file, index) => ({ file, additions: index % 3, deletions: index % 2 }));

const idle = () => new Promise((resolve) => setTimeout(resolve, 0));

/** Mounts the File service, runs `body` inside it and waits for `until`. */
async function withFiles(body: (file: ReturnType<typeof useFile>) => JSX.Element, until: () => boolean) {
  let service!: ReturnType<typeof useFile>;
  const result = render(() => (
    <FileProvider>
      {(() => {
        service = useFile();
        return body(service);
      })()}
    </FileProvider>
  ));
  // The longest stretch without a turn of the event loop is how long the page could not respond.
  let last = performance.now();
  for (let turn = 0; turn < 10_000 && !until(); turn++) {
    await idle();
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }
  result.unmount();
  return service;
}

let longest = 0;
const report = (name: string) => () => {
  console.log(`${name}: longest blocking stretch ${longest.toFixed(0)} ms`);
  longest = 0;
};

const rows = () => document.querySelectorAll('[data-slot="file-tree-row"]').length;

describe("a folder of 100,000 files", () => {
  bench(
    "listed by the File service and shown in the tree (first rows on screen)",
    async () => {
      listing.nodes = { "": [{ name: "big", path: "big", type: "directory", ignored: false }], big: flat };
      await withFiles(
        (file) => {
          file.tree.expand("big");
          return <FileTree path="big" />;
        },
        () => rows() >= 40,
      );
    },
    { iterations: 5, warmupIterations: 1, teardown: report("folder of 100,000 files") },
  );
});

describe("100,000 changed files in 1,000 folders", () => {
  bench("change kinds of every file and folder", () => void changeKinds(diffs), { iterations: 10 });
  bench("the allowed filter", () => void allowedFilter(changed), { iterations: 10 });
  bench(
    "the changes tab: filtered tree opened to every folder, first rows on screen",
    async () => {
      listing.nodes = nested;
      await withFiles(
        () => <FileTree path="" allowed={changed} />,
        () => rows() >= 40,
      );
    },
    { iterations: 3, warmupIterations: 1, teardown: report("changes tab of 100,000 files") },
  );
});
