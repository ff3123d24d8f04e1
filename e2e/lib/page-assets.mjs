// The page's own assets as the window serves them from the app's scheme.

/**
 * The address of the code highlighting worker script among the page's assets, or null when no chunk
 * names it. The address sits in the chunk that holds the code and diff views, which the entry loads
 * lazily, so the search follows every chunk the page's module scripts name.
 */
export async function highlightWorkerAddress(app) {
  const found = await app.executeAsync(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const seen = new Set();
      const queue = [...document.querySelectorAll("script[type=module][src]")].map((script) => script.src);
      while (queue.length > 0) {
        const url = queue.shift();
        if (seen.has(url)) continue;
        seen.add(url);
        const text = await (await fetch(url)).text();
        const worker = /assets\\/worker-[\\w-]+\\.js/.exec(text);
        if (worker) return new URL("/" + worker[0], location.origin).href;
        for (const chunk of text.matchAll(/assets\\/[\\w-]+\\.js/g)) queue.push(new URL("/" + chunk[0], location.origin).href);
      }
      return null;
    })().then((address) => done({ address }), (error) => done({ error: String(error) }));`);
  if (found.error) throw new Error(`searching the page's chunks for the highlighting worker: ${found.error}`);
  return found.address;
}
