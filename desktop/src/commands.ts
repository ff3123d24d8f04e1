// Shell commands this entry calls: the typed bindings, plus the one the desktop entry sends by name.
import { framework } from "./framework";

export { commands, type ServerReadyData } from "./bindings";

export const preinstallSkills = () => framework().core.invoke<number>("preinstall_skills");
