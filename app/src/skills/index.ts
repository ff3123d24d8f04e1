export { DialogSkillsPlaza } from "./dialog-skills-plaza";
export { DialogCreateSkill } from "./dialog-create-skill";
export { skillsPlazaClient, SkillsPlazaClient, type SkillRecord } from "./skills-plaza-client";
