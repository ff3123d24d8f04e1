// Inline styles of the Python banner. Colours follow the theme through its variables; states use
// the product's fixed success, warning and error colours.
import type { JSX } from "solid-js";

type Style = JSX.CSSProperties;

export const colors = { success: "#059669", warning: "#d97706", error: "#dc2626" };

const text = "var(--text-strong, #1f2937)";
const weakText = "var(--text-weak, #6b7280)";
const card = "var(--background-stronger, var(--background-base, #ffffff))";
const border = "1px solid var(--color-border, rgba(255,255,255,0.1))";

/** The keyframes inline styles cannot carry; added to the document once. */
export const keyframes = `
@keyframes velmor-python-spin { to { transform: rotate(360deg); } }
@keyframes velmor-python-slide { from { transform: translate(-50%, -120%); opacity: 0; } to { transform: translate(-50%, 0); opacity: 1; } }
`;

const layer: Style = {
  position: "fixed",
  inset: "0",
  "z-index": "1000",
  display: "flex",
  "align-items": "center",
  "justify-content": "center",
  background: "rgba(0, 0, 0, 0.5)",
  "backdrop-filter": "blur(4px)",
};

const button: Style = {
  padding: "8px 16px",
  "border-radius": "8px",
  "font-size": "13px",
  cursor: "pointer",
  border: "1px solid var(--border-base, rgba(127,127,127,0.35))",
  background: "transparent",
  color: text,
};

export const styles = {
  layer,
  dialog: {
    width: "440px",
    "max-width": "90%",
    background: card,
    color: text,
    border,
    "border-radius": "16px",
    "box-shadow": "0 20px 50px rgba(0, 0, 0, 0.3)",
    overflow: "hidden",
    "font-size": "14px",
  } satisfies Style,
  header: {
    display: "flex",
    "align-items": "center",
    gap: "12px",
    padding: "20px 20px 12px",
    position: "relative",
  } satisfies Style,
  tile: {
    width: "44px",
    height: "44px",
    "border-radius": "12px",
    display: "flex",
    "align-items": "center",
    "justify-content": "center",
    "font-size": "24px",
    background: "rgba(5, 150, 105, 0.15)",
  } satisfies Style,
  title: { margin: "0", "font-size": "17px", "font-weight": "600" } satisfies Style,
  subtitle: { margin: "2px 0 0", "font-size": "13px", color: weakText } satisfies Style,
  close: {
    position: "absolute",
    top: "14px",
    // At the header's end, away from the icon at its start, in either direction.
    "inset-inline-end": "14px",
    border: "none",
    background: "transparent",
    color: weakText,
    cursor: "pointer",
    "font-size": "16px",
  } satisfies Style,
  body: { padding: "4px 20px 16px" } satisfies Style,
  features: { "list-style": "none", padding: "0", margin: "10px 0", display: "grid", gap: "8px" } satisfies Style,
  feature: { display: "flex", gap: "10px", "align-items": "center" } satisfies Style,
  note: { "font-size": "12px", color: weakText, "line-height": "1.6", margin: "8px 0 0" } satisfies Style,
  footer: { display: "flex", "justify-content": "flex-end", gap: "8px", padding: "12px 20px 20px" } satisfies Style,
  button,
  mainButton: {
    ...button,
    border: "none",
    background: colors.success,
    color: "#ffffff",
    "font-weight": "600",
  } satisfies Style,
  cancelButton: { ...button, color: colors.error, border: `1px solid ${colors.error}` } satisfies Style,
  disabledButton: { ...button, opacity: "0.5", cursor: "not-allowed", color: weakText } satisfies Style,
  progressHeader: { display: "flex", "align-items": "center", gap: "10px", margin: "8px 0" } satisfies Style,
  spinner: {
    width: "16px",
    height: "16px",
    border: "2px solid rgba(5, 150, 105, 0.25)",
    "border-top-color": colors.success,
    "border-radius": "50%",
    animation: "velmor-python-spin 0.8s linear infinite",
    display: "inline-block",
  } satisfies Style,
  stageText: { flex: "1", "font-weight": "500" } satisfies Style,
  percent: { color: weakText, "font-variant-numeric": "tabular-nums" } satisfies Style,
  track: {
    height: "8px",
    "border-radius": "4px",
    background: "rgba(127, 127, 127, 0.2)",
    overflow: "hidden",
  } satisfies Style,
  bar: { height: "100%", "border-radius": "4px", transition: "width 0.3s ease" } satisfies Style,
  hint: { "font-size": "12px", color: weakText, margin: "8px 0 0" } satisfies Style,
  errorBox: {
    "margin-top": "12px",
    padding: "10px 12px",
    "border-radius": "8px",
    color: colors.error,
    background: "rgba(220, 38, 38, 0.1)",
    border: `1px solid rgba(220, 38, 38, 0.3)`,
    "font-size": "13px",
    "white-space": "pre-wrap",
    "word-break": "break-word",
    // An installer's report can run to many lines: it scrolls here, so the dialog's title and
    // buttons stay in the window.
    "max-height": "160px",
    "overflow-y": "auto",
  } satisfies Style,
  statusCard: {
    width: "400px",
    "max-width": "90%",
    background: card,
    color: text,
    border,
    "border-radius": "16px",
    padding: "24px",
    "text-align": "center",
    "box-shadow": "0 20px 50px rgba(0, 0, 0, 0.3)",
  } satisfies Style,
  statusLine: { margin: "6px 0", "font-size": "13px", color: weakText, "word-break": "break-all" } satisfies Style,
  // A path breaks after its slashes; only a name too long for a line of its own is cut.
  pathLine: { margin: "6px 0", "font-size": "13px", color: weakText, "overflow-wrap": "anywhere" } satisfies Style,
  toast: {
    position: "fixed",
    top: "16px",
    left: "50%",
    transform: "translate(-50%, 0)",
    "z-index": "1001",
    display: "flex",
    "align-items": "center",
    gap: "10px",
    padding: "10px 16px",
    "border-radius": "10px",
    background: colors.success,
    color: "#ffffff",
    "box-shadow": "0 8px 24px rgba(0, 0, 0, 0.2)",
    cursor: "pointer",
    animation: "velmor-python-slide 0.3s ease-out",
  } satisfies Style,
};
