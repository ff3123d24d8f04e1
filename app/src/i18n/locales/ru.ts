import type { AppTable } from "./types";

export const ru: AppTable = {};
