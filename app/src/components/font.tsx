import { Link, Style } from "@solidjs/meta";
// Inter is one variable face that covers every weight from thin to black.
import interVariable from "@fontsource-variable/inter/files/inter-latin-wght-normal.woff2?url";

const plexFiles = import.meta.glob<string>(
  "../../../node_modules/@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-{400,500,700}-normal.woff2",
  { query: "?url", import: "default", eager: true },
);
const iosevkaFiles = import.meta.glob<string>(
  "../../../node_modules/@fontsource/iosevka/files/iosevka-latin-{400,700}-normal.woff2",
  {
    query: "?url",
    import: "default",
    eager: true,
  },
);

function byWeight(files: Record<string, string>): Map<number, string> {
  const result = new Map<number, string>();
  for (const [path, url] of Object.entries(files)) {
    const weight = Number(/-(\d{3})-normal\.woff2$/.exec(path)?.[1]);
    if (weight) result.set(weight, url);
  }
  return result;
}

const plex = byWeight(plexFiles);
const iosevka = byWeight(iosevkaFiles);

// Families the settings may choose; only Iosevka ships font data, the others fall through their stacks.
const nerdFonts = [
  "JetBrains Mono Nerd Font",
  "Fira Code Nerd Font",
  "Cascadia Code Nerd Font",
  "Hack Nerd Font",
  "Source Code Pro Nerd Font",
  "Inconsolata Nerd Font",
  "Roboto Mono Nerd Font",
  "Ubuntu Mono Nerd Font",
  "Intel One Mono Nerd Font",
  "Meslo LGS Nerd Font",
  "Iosevka Nerd Font",
];

function face(family: string, weight: number, source: string): string {
  return `@font-face{font-family:"${family}";src:${source};font-weight:${weight};font-style:normal;font-display:swap;}`;
}

const fallbackOverrides = "size-adjust:100%;ascent-override:97%;descent-override:25%;line-gap-override:1%;";

function nerdSource(family: string, weight: 400 | 700): string {
  if (family === "Iosevka Nerd Font") return `url("${iosevka.get(weight)}") format("woff2")`;
  const slug = family.toLowerCase().replace(/ /g, "-");
  return `url("/fonts/${slug}-${weight === 400 ? "regular" : "bold"}.woff2") format("woff2")`;
}

export const fontFaces = [
  `@font-face{font-family:"Inter";src:url("${interVariable}") format("woff2-variations");font-weight:100 900;font-style:normal;font-display:swap;}`,
  `@font-face{font-family:"Inter Fallback";src:local("Arial");${fallbackOverrides}}`,
  ...[...plex].map(([weight, url]) => face("IBM Plex Mono", weight, `url("${url}") format("woff2")`)),
  `@font-face{font-family:"IBM Plex Mono Fallback";src:local("Courier New");${fallbackOverrides}}`,
  ...nerdFonts.flatMap((family) => [
    face(family, 400, nerdSource(family, 400)),
    face(family, 700, nerdSource(family, 700)),
  ]),
].join("\n");

export function Font() {
  return (
    <>
      <Style>{fontFaces}</Style>
      <Link rel="preload" as="font" type="font/woff2" crossorigin="anonymous" href={interVariable} />
      <Link rel="preload" as="font" type="font/woff2" crossorigin="anonymous" href={plex.get(400)} />
    </>
  );
}
