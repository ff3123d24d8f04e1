// Parses large folder listings away from the page's thread.
import { columnsFromText } from "./listing-columns";

const decoder = new TextDecoder();

self.onmessage = (event: MessageEvent<{ id: number; body: ArrayBuffer }>) => {
  const { id, body } = event.data;
  try {
    const columns = columnsFromText(decoder.decode(body));
    (self as unknown as Worker).postMessage({ id, columns }, [columns.flags.buffer]);
  } catch (error) {
    (self as unknown as Worker).postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
