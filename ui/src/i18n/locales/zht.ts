import type { UiTable } from "./types";

export const zht: UiTable = {};
