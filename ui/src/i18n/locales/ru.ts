import type { UiTable } from "./types";

export const ru: UiTable = {};
