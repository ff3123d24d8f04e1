// Plans and credits of the profile dialog.

export interface AccountData {
  quota?: number;
  used_quota?: number;
  subscription_plan?: string;
  aff_code?: string;
}

export interface Plan {
  label: string;
  icon: string;
  color: string;
  gradient: string;
  border: string;
}

const plans: Record<string, Plan> = {
  "": {
    label: "免费版",
    icon: "🌱",
    color: "#059669",
    gradient: "linear-gradient(135deg, #ecfdf5, #d1fae5)",
    border: "#a7f3d0",
  },
  basic: {
    label: "基础版",
    icon: "⭐",
    color: "#2563eb",
    gradient: "linear-gradient(135deg, #eff6ff, #dbeafe)",
    border: "#bfdbfe",
  },
  pro: {
    label: "专业版",
    icon: "💎",
    color: "#d97706",
    gradient: "linear-gradient(135deg, #fffbeb, #fef3c7)",
    border: "#fde68a",
  },
  premium: {
    label: "旗舰版",
    icon: "👑",
    color: "#7c3aed",
    gradient: "linear-gradient(135deg, #f5f3ff, #ede9fe)",
    border: "#ddd6fe",
  },
};

export function planOf(name: string | undefined): Plan {
  return plans[name ?? ""] ?? plans[""];
}

export function credits(account: AccountData | undefined) {
  const remaining = Math.floor((account?.quota ?? 0) / 1000);
  const used = Math.floor((account?.used_quota ?? 0) / 1000);
  const total = remaining + used;
  const share = total === 0 ? 0 : Math.min(100, (used / total) * 100);
  return { remaining, used, total, share };
}

export function formatCredits(value: number): string {
  if (value >= 1_000_000) return `${(value / 1_000_000).toFixed(1)}M`;
  if (value >= 1_000) return `${(value / 1_000).toFixed(1)}K`;
  return Math.round(value).toLocaleString();
}

/** The colour of the used-share bar. */
export function usageColor(share: number): string {
  if (share < 60) return "var(--text-interactive-base, #2563eb)";
  if (share < 85) return "#f59e0b";
  return "#ef4444";
}
