// Which articles a search finds, and which one is shown.

export interface HelpArticle {
  id: string;
  group: string;
  title: string;
  icon: string;
  content: string;
  orvellPrompt: string;
}

export interface GroupColors {
  accent: string;
  bg: string;
}

export const GROUP_COLORS: Record<string, GroupColors> = {
  'Getting Started': { accent: '#10b981', bg: 'rgba(16,185,129,0.08)' },
  Pages: { accent: '#6366f1', bg: 'rgba(99,102,241,0.08)' },
  Features: { accent: '#a78bfa', bg: 'rgba(167,139,250,0.08)' },
  Settings: { accent: '#f59e0b', bg: 'rgba(245,158,11,0.08)' },
  About: { accent: '#38bdf8', bg: 'rgba(56,189,248,0.08)' },
};

const FALLBACK_COLORS: GroupColors = { accent: '#6366f1', bg: 'rgba(99,102,241,0.08)' };

export function groupColors(group: string): GroupColors {
  return GROUP_COLORS[group] ?? FALLBACK_COLORS;
}

export const ACTIVE_ID_KEY = 'help:activeId';

/** Every article for a blank search; else those whose title, group or body holds the text, in any case. */
export function matchingArticles(articles: readonly HelpArticle[], search: string): HelpArticle[] {
  if (search.trim() === '') return [...articles];
  const q = search.toLowerCase();
  return articles.filter((a) => a.title.toLowerCase().includes(q) || a.group.toLowerCase().includes(q) || a.content.toLowerCase().includes(q));
}

/** The stored article when one has that id, else the first. */
export function initialArticleId(articles: readonly HelpArticle[], stored: string | null): string {
  return stored !== null && articles.some((a) => a.id === stored) ? stored : (articles[0]?.id ?? '');
}

/** The articles of each group in the list's order, groups without any left out. */
export function groupedArticles(articles: readonly HelpArticle[]): Array<{ group: string; articles: HelpArticle[] }> {
  const order: string[] = [];
  for (const a of articles) if (!order.includes(a.group)) order.push(a.group);
  return order.map((group) => ({ group, articles: articles.filter((a) => a.group === group) }));
}
