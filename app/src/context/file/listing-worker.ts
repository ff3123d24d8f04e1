// Parses large folder listings away from the page's thread. An answer comes in pieces as the page
// reads it, and is parsed once its last piece is in.
import { columnsFromText } from "./listing-columns";

type Message = { id: number; piece?: Uint8Array; end?: boolean };

// The text of each answer so far; an answer whose reading failed is kept as undefined until it ends.
const answers = new Map<number, { decoder: TextDecoder; text: string } | undefined>();

self.onmessage = (event: MessageEvent<Message>) => {
  const { id, piece, end } = event.data;
  try {
    if (!answers.has(id)) answers.set(id, { decoder: new TextDecoder(), text: "" });
    const answer = answers.get(id);
    if (!answer) {
      if (end) answers.delete(id);
      return;
    }
    if (piece) answer.text += answer.decoder.decode(piece, { stream: true });
    if (!end) return;
    answers.delete(id);
    const columns = columnsFromText(answer.text + answer.decoder.decode());
    self.postMessage({ id, columns }, { transfer: [columns.flags.buffer] });
  } catch (error) {
    answers.set(id, undefined);
    if (end) answers.delete(id);
    self.postMessage({ id, error: error instanceof Error ? error.message : String(error) });
  }
};
