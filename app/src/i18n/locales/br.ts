import type { AppTable } from "./types";

export const br: AppTable = {};
