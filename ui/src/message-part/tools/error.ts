/** How a tool's error text is shown: a short leading piece becomes the title, the rest the message. */
export function parseToolError(text: string): { title?: string; message: string } {
  const cleaned = text.replace("Error: ", "");
  const [first, ...rest] = cleaned.split(": ");
  if (first && first.length < 30) return { title: first, message: rest.join(": ") };
  return { message: cleaned };
}
