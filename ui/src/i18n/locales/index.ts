import { uiEn } from "../en";
import { ar } from "./ar";
import { br } from "./br";
import { da } from "./da";
import { de } from "./de";
import { es } from "./es";
import { fr } from "./fr";
import { ja } from "./ja";
import { ko } from "./ko";
import { no } from "./no";
import { pl } from "./pl";
import { ru } from "./ru";
import { th } from "./th";
import type { UiTable } from "./types";
import { zh } from "./zh";
import { zht } from "./zht";

/** UI-kit tables by locale code. */
export const uiTables: Record<string, UiTable> = { en: uiEn, zh, zht, ko, de, es, fr, da, ja, pl, ru, ar, no, br, th };
