import type { AppTable } from "./types";

export const de: AppTable = {};
