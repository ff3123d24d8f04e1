import type { AppTable } from "./types";

export const no: AppTable = {};
