// Every locale's app table at once, for tools that show all languages side by side (the component
// gallery). The page itself loads only the tables of its language (`loadTables`).
import type { Locale } from "./locales";
import { ar } from "./locales/ar";
import { br } from "./locales/br";
import { da } from "./locales/da";
import { de } from "./locales/de";
import { en } from "./locales/en";
import { es } from "./locales/es";
import { fr } from "./locales/fr";
import { ja } from "./locales/ja";
import { ko } from "./locales/ko";
import { no } from "./locales/no";
import { pl } from "./locales/pl";
import { ru } from "./locales/ru";
import type { AppTable } from "./locales/types";
import { th } from "./locales/th";
import { zh } from "./locales/zh";
import { zht } from "./locales/zht";

export const appTables: Record<Locale, AppTable> = { en, zh, zht, ko, de, es, fr, da, ja, pl, ru, ar, no, br, th };
