import { render } from "solid-js/web";
import { listenForDeepLinks } from "./deep-link";
import { initI18n } from "./menu/i18n";
import { createMenu } from "./menu/menu";
import "./menu/menu.css";
import { Root } from "./root";
import { askForServer } from "./server-gate";
import { installZoomKeys } from "./zoom";
import "./styles.css";

askForServer();
installZoomKeys();
void initI18n();

// Some libraries ask for the style of a text node or the window; the root's style is the useful answer.
const builtinComputedStyle = window.getComputedStyle.bind(window);
window.getComputedStyle = ((element: Element, pseudo?: string | null) =>
  element instanceof Element
    ? builtinComputedStyle(element, pseudo ?? undefined)
    : builtinComputedStyle(document.documentElement, pseudo ?? undefined)) as typeof window.getComputedStyle;

void createMenu();
void listenForDeepLinks();

const root = document.getElementById("root");
if (root) render(() => <Root />, root);
