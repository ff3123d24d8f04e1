import type { AppTable } from "./types";

export const es: AppTable = {};
