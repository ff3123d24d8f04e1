// The templates of the skill creation dialog and the check of its name.

export interface SkillTemplate {
  id: "blank" | "commit-helper" | "code-reviewer" | "report-writer";
  label: string;
  description: string;
  content: string;
}

export const skillTemplates: readonly SkillTemplate[] = [
  { id: "blank", label: "Blank", description: "", content: "" },
  {
    id: "commit-helper",
    label: "Commit Helper",
    description: "Generate conventional commit messages from staged changes",
    content: [
      "Analyze the staged git changes and generate a commit message.",
      "",
      "Rules:",
      "- Use conventional commit format: type(scope): description",
      "- Types: feat, fix, docs, style, refactor, test, chore",
      "- Keep the subject line under 72 characters",
      "- Add a body if the changes are complex",
      "",
      "Steps:",
      "1. Run `git diff --cached` to see staged changes",
      "2. Analyze the nature of changes",
      "3. Generate an appropriate commit message",
      "4. Present it for user confirmation",
    ].join("\n"),
  },
  {
    id: "code-reviewer",
    label: "Code Reviewer",
    description: "Review code for quality, security, and best practices",
    content: [
      "Review the provided code or recent changes for:",
      "",
      "1. **Code Quality**: naming, structure, readability, DRY violations",
      "2. **Security**: injection risks, auth issues, data exposure",
      "3. **Performance**: unnecessary loops, memory leaks, N+1 queries",
      "4. **Best Practices**: error handling, edge cases, type safety",
      "",
      "Output format:",
      "- List issues by severity (critical > warning > suggestion)",
      "- Include file path and line reference",
      "- Provide a fix suggestion for each issue",
    ].join("\n"),
  },
  {
    id: "report-writer",
    label: "报告撰写",
    description: "分析项目并撰写结构化报告",
    content: [
      "分析当前项目并撰写结构化报告。",
      "",
      "报告结构：",
      "1. **项目概述** — 项目名称、技术栈、目录结构",
      "2. **架构分析** — 核心模块、依赖关系、设计模式",
      "3. **代码质量** — 代码规范、测试覆盖、技术债务",
      "4. **改进建议** — 按优先级排列的优化建议",
      "",
      "要求：",
      "- 使用中文撰写",
      "- 包含具体的文件路径和代码引用",
      "- 给出可执行的改进步骤",
    ].join("\n"),
  },
];

/** The translation key of the name's problem, if any. */
export function validateSkillName(
  name: string,
): "skill.create.error.required" | "skill.create.error.format" | undefined {
  const trimmed = name.trim();
  if (!trimmed) return "skill.create.error.required";
  if (!/^[A-Za-z0-9-]+$/.test(trimmed)) return "skill.create.error.format";
  return undefined;
}
