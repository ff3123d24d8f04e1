/** Opens links that rendered Markdown marks as external outside the web view. */
export function handleExternalClick(event: MouseEvent, openLink: (url: string) => void) {
  const target = event.target instanceof Element ? event.target : null;
  const href = target?.closest("a.external-link")?.getAttribute("href");
  if (!href) return;
  event.preventDefault();
  openLink(href);
}
