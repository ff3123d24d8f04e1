// The research digest's client of the scholar service and its plain rules.
import { serviceBase } from "../utils/online-services";

export interface Paper {
  title?: string;
  url?: string;
  doi?: string;
  journal?: string;
  authors?: string[];
  cn_summary?: string;
  abstract?: string;
  [field: string]: unknown;
}
export interface Digest {
  date?: string;
  topics: Record<string, Paper[]>;
}
export interface Journal {
  name: string;
  field?: string;
}

export const DOI_RESOLVER = "https://doi.org/";

export const TOPIC_TABLE: Array<{ category: string; topics: Array<[string, string[]]> }> = [
  {
    category: "宏观经济学",
    topics: [
      ["经济增长", ["economic growth", "GDP", "productivity", "convergence", "development"]],
      ["货币政策", ["monetary policy", "interest rate", "central bank", "inflation targeting", "quantitative easing"]],
      ["财政政策", ["fiscal policy", "government spending", "taxation", "public debt", "fiscal stimulus"]],
      ["国际贸易", ["international trade", "tariff", "trade policy", "WTO", "export", "import", "trade war"]],
      ["汇率与国际金融", ["exchange rate", "capital flow", "balance of payments", "currency", "foreign reserve"]],
    ],
  },
  {
    category: "微观经济学",
    topics: [
      ["劳动经济学", ["labor market", "employment", "wage", "unemployment", "human capital", "minimum wage"]],
      ["产业组织", ["industrial organization", "market structure", "competition", "antitrust", "merger"]],
      ["行为经济学", ["behavioral economics", "bounded rationality", "nudge", "prospect theory", "experiment"]],
      ["博弈论与机制设计", ["game theory", "mechanism design", "auction", "incentive", "Nash equilibrium"]],
      ["发展经济学", ["development economics", "poverty", "inequality", "microfinance", "aid"]],
    ],
  },
  {
    category: "中国经济",
    topics: [
      ["地方政府行为", ["local government", "fiscal decentralization", "subnational", "prefecture", "municipal"]],
      [
        "土地财政与房地产",
        ["land finance", "land revenue", "housing market", "real estate", "property price", "land transfer"],
      ],
      ["产业政策", ["industrial policy", "subsidy", "state-owned enterprise", "SOE", "strategic industry"]],
      ["中国金融体系", ["China banking", "shadow banking", "financial regulation", "credit allocation"]],
      ["城镇化与户籍", ["urbanization", "hukou", "migration", "rural-urban", "city size"]],
    ],
  },
  {
    category: "金融学",
    topics: [
      ["资产定价", ["asset pricing", "stock return", "risk premium", "CAPM", "factor model"]],
      ["公司金融", ["corporate finance", "capital structure", "dividend", "IPO", "CEO"]],
      ["金融科技", ["fintech", "digital finance", "cryptocurrency", "blockchain", "mobile payment"]],
      ["银行与信贷", ["banking", "credit", "lending", "loan", "bank regulation", "deposit"]],
    ],
  },
  {
    category: "公共政策",
    topics: [
      ["环境与能源政策", ["environmental policy", "carbon", "emission", "climate change", "renewable energy"]],
      ["教育政策", ["education policy", "school", "teacher", "student achievement", "higher education"]],
      ["医疗健康政策", ["health policy", "healthcare", "insurance", "hospital", "pharmaceutical"]],
      ["社会保障", ["social security", "pension", "welfare", "social insurance", "poverty reduction"]],
    ],
  },
  {
    category: "管理学",
    topics: [
      ["公司治理", ["corporate governance", "board", "shareholder", "executive compensation", "ownership"]],
      ["创新与创业", ["innovation", "entrepreneurship", "patent", "R&D", "startup", "venture capital"]],
      ["组织行为", ["organizational behavior", "leadership", "team", "motivation", "workplace"]],
      ["战略管理", ["strategic management", "competitive advantage", "diversification", "alliance"]],
      ["数字化转型", ["digital transformation", "AI", "machine learning", "platform", "big data"]],
    ],
  },
  {
    category: "公共管理",
    topics: [
      [
        "公共管理与治理",
        [
          "public management",
          "public administration",
          "government reform",
          "bureaucratic performance",
          "civil service",
        ],
      ],
      ["绩效评估与问责", ["performance evaluation", "accountability", "transparency", "audit", "monitoring"]],
      [
        "公共服务供给",
        ["public service delivery", "outsourcing", "privatization", "public-private partnership", "PPP"],
      ],
      [
        "社区治理与基层组织",
        ["community governance", "grassroots", "village", "neighborhood", "citizen participation"],
      ],
      [
        "应急管理与危机治理",
        ["emergency management", "crisis governance", "disaster", "pandemic response", "resilience"],
      ],
    ],
  },
  {
    category: "政治学与制度",
    topics: [
      ["政治经济学", ["political economy", "political incentives", "rent-seeking", "lobbying", "redistribution"]],
      ["政治制度与民主", ["democracy", "autocracy", "regime", "election", "political institutions", "voting"]],
      ["腐败与反腐", ["corruption", "anti-corruption", "bribery", "integrity", "cronyism"]],
      [
        "国际关系与地缘政治",
        ["international relations", "geopolitics", "diplomacy", "sanction", "conflict", "alliance"],
      ],
      ["官僚体制与干部管理", ["bureaucracy", "cadre", "promotion", "political selection", "personnel", "turnover"]],
      [
        "央地关系",
        ["central-local relations", "intergovernmental", "fiscal federalism", "decentralization", "mandate"],
      ],
      ["制度经济学", ["institutional economics", "property rights", "rule of law", "institutional change"]],
    ],
  },
  {
    category: "方法论",
    topics: [
      [
        "因果推断",
        ["causal inference", "RCT", "difference-in-differences", "regression discontinuity", "instrumental variable"],
      ],
      ["机器学习与经济学", ["machine learning", "deep learning", "NLP", "prediction", "text analysis"]],
      ["结构模型", ["structural model", "DSGE", "estimation", "calibration", "counterfactual"]],
    ],
  },
];

export const FIELD_LABELS: Record<string, string> = {
  economics: "经济学",
  finance: "金融学",
  management: "管理学",
  accounting: "会计学",
  marketing: "市场营销",
  political_science: "政治学",
  public_administration: "公共管理",
  sociology: "社会学",
  psychology: "心理学",
  law: "法学",
  education: "教育学",
  information_systems: "信息系统",
  international_relations: "国际关系",
  urban_geography: "城市与地理",
  health_policy: "健康政策",
  environmental: "环境",
  china_development: "中国发展",
  multidisciplinary: "综合",
  preprint: "预印本",
};

export function paperHasContent(paper: Paper): boolean {
  if ((paper.cn_summary ?? "").length > 10) return true;
  const abstract = paper.abstract ?? "";
  return abstract.length > 100 && !abstract.startsWith("Publication date");
}

export function cleanAbstract(text: string | undefined): string {
  if (!text) return "";
  return text
    .replace(/^\s*abstract\s*/i, "")
    .replace(/^\s*summary\s*/i, "")
    .replace(/publication date[^.]*\.\s*/gi, "")
    .replace(/available online[^.]*\.\s*/gi, "")
    .replace(/https?:\/\/(dx\.)?doi\.org\/\S*/gi, "")
    .trim();
}

export function formatAuthors(authors: string[] | undefined): string {
  if (!authors?.length) return "";
  return authors.length <= 3 ? authors.join(", ") : `${authors.slice(0, 3).join(", ")} et al.`;
}

/** A link the app opens: only http and https addresses; anything else is no link. */
export function safeLink(url: string | undefined): string | undefined {
  if (!url) return undefined;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "http:" || parsed.protocol === "https:" ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

export function paperLink(paper: Paper): string | undefined {
  return safeLink(paper.url) ?? (paper.doi ? safeLink(DOI_RESOLVER + encodeURI(paper.doi.trim())) : undefined);
}

/** The shown topics: the filtered one (or all), papers with content only, empty topics dropped. */
export function shownTopics(digest: Digest | undefined, filter: string | undefined): Array<[string, Paper[]]> {
  if (!digest?.topics) return [];
  const names = filter ? (filter in digest.topics ? [filter] : []) : Object.keys(digest.topics);
  return names
    .map((name) => [name, (digest.topics[name] ?? []).filter(paperHasContent)] as [string, Paper[]])
    .filter(([, papers]) => papers.length > 0);
}

export const todayUtc = (now = new Date()) => now.toISOString().slice(0, 10);

// ---- local storage

const READ_DATES = "velmor_scholar_read_dates";
const LAST_READ = "velmor_scholar_last_read";
const ONBOARDED = "velmor_scholar_onboarded";

export function getReadDates(): Set<string> {
  try {
    const value: unknown = JSON.parse(localStorage.getItem(READ_DATES) ?? "[]");
    return new Set(Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : []);
  } catch {
    return new Set();
  }
}
export function markDateRead(date: string) {
  const dates = getReadDates();
  dates.add(date);
  localStorage.setItem(READ_DATES, JSON.stringify([...dates]));
}
export const lastRead = () => localStorage.getItem(LAST_READ) || "1970-01-01";
export const setLastRead = (date: string) => localStorage.setItem(LAST_READ, date);
export const isScholarOnboarded = () => localStorage.getItem(ONBOARDED) === "true";
export const markScholarOnboarded = () => localStorage.setItem(ONBOARDED, "true");

export function getUserId(): string {
  try {
    const name = localStorage.getItem("velmor_username");
    if (name) return name;
    const stored: unknown = JSON.parse(localStorage.getItem("velmor_oneapi_auth") ?? "null");
    const username = (stored as { username?: unknown } | null)?.username;
    return typeof username === "string" ? username : "";
  } catch {
    return "";
  }
}

// ---- requests (no credentials and no authorisation header)

// Inside the desktop shell the shell's own fetch carries the requests (the page's origin is a secure
// custom scheme, from which plain-http addresses are mixed content); it adds nothing for this host.
let send: typeof globalThis.fetch = (input, init) => globalThis.fetch(input, init);
export function setScholarFetch(fetcher: typeof globalThis.fetch | undefined) {
  send = fetcher ?? ((input, init) => globalThis.fetch(input, init));
}

const base = () => serviceBase("/scholar-api");
const get = (path: string) => send(base() + path, { credentials: "omit" });

async function strict<T>(path: string): Promise<T> {
  const answer = await get(path);
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
  return (await answer.json()) as T;
}
async function lenient<T>(path: string): Promise<T | undefined> {
  const answer = await get(path).catch(() => undefined);
  if (!answer?.ok) return undefined;
  return (await answer.json().catch(() => undefined)) as T | undefined;
}

export function fetchDigest(date: string | undefined, userId: string): Promise<Digest> {
  const query = [date && `date=${date}`, "days=7", userId && `user_id=${encodeURIComponent(userId)}`]
    .filter(Boolean)
    .join("&");
  return strict<Digest>(`/api/digest?${query}`);
}
export async function fetchDates(): Promise<string[]> {
  return (await lenient<{ dates?: string[] }>("/api/digest/dates"))?.dates ?? [];
}
export const searchPapers = (query: string) =>
  strict<Paper[]>(`/api/papers/search?q=${encodeURIComponent(query)}&limit=50`);
export async function fetchJournals(): Promise<Journal[]> {
  return ((await lenient<Journal[]>("/api/journals")) ?? []).map((journal) => ({
    name: journal.name,
    field: journal.field,
  }));
}
export const fetchTopics = (userId: string) =>
  lenient<{ topics?: Array<{ name: string }>; preferred_journals?: string[] }>(
    `/api/topics?user_id=${encodeURIComponent(userId)}`,
  );

/** Saves the preferences; a refused save is an error the dialog shows. */
export async function saveTopics(userId: string, selected: ReadonlySet<string>, journals: string[]) {
  const topics = TOPIC_TABLE.flatMap((group) => group.topics)
    .filter(([name]) => selected.has(name))
    .map(([name, keywords]) => ({ name, keywords }));
  const answer = await send(`${base()}/api/topics?user_id=${encodeURIComponent(userId)}`, {
    method: "POST",
    credentials: "omit",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ topics, preferred_journals: journals }),
  });
  if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
}
