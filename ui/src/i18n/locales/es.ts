import type { UiTable } from "./types";

export const es: UiTable = {};
