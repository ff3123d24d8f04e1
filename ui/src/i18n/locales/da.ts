import type { UiTable } from "./types";

export const da: UiTable = {};
