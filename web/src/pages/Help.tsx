import { useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { useAssistantStatus } from '../app/assistant/AssistantStatusContext';
import { OPEN_CHAT_EVENT } from '../app/chat/ChatWidget';
import { DARK_SURFACE_CLASS } from '../app/theme/tokens';
import { checkForUpdates, type UpdateCheckResult } from '../app/update/updateCheck';
import { HELP_ARTICLES } from '../help/articles';
import { ACTIVE_ID_KEY, groupColors, groupedArticles, initialArticleId, matchingArticles } from '../help/helpSearch';
import { LetterSquare } from '../widgets/LetterSquare';
import { Highlight } from '../widgets/markdown/highlight';
import { openExternal } from '../widgets/markdown/links';
import { MarkdownView } from '../widgets/markdown/MarkdownView';

const GRADIENT = 'linear-gradient(135deg, var(--accent), var(--accent-lit))';

function storedActiveId(): string | null {
  try {
    return localStorage.getItem(ACTIVE_ID_KEY);
  } catch {
    return null;
  }
}

function storeActiveId(id: string): void {
  try {
    localStorage.setItem(ACTIVE_ID_KEY, id);
  } catch {
    // Not remembered: the next visit opens the first article.
  }
}

type Check = { running: boolean; result: UpdateCheckResult | null; error: string | null };

const buttonStyle: CSSProperties = {
  background: 'var(--bg-elevated)',
  border: '1px solid var(--border-muted)',
  borderRadius: 6,
  color: 'var(--text-primary)',
  fontSize: 12,
  padding: '6px 14px',
  cursor: 'pointer',
};

function UpdateCheck() {
  const [check, setCheck] = useState<Check>({ running: false, result: null, error: null });
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const run = () => {
    if (check.running) return;
    setCheck({ running: true, result: null, error: null });
    checkForUpdates({ force: true }).then(
      (result) => live.current && setCheck({ running: false, result, error: null }),
      (err: unknown) => live.current && setCheck({ running: false, result: null, error: err instanceof Error ? err.message : String(err) }),
    );
  };

  const { result, error } = check;
  return (
    <div style={{ marginTop: 24, padding: '16px 18px', background: 'var(--bg-surface)', border: '1px solid var(--border)', borderRadius: 8 }}>
      <button type="button" disabled={check.running} onClick={run} style={{ ...buttonStyle, opacity: check.running ? 0.55 : 1, cursor: check.running ? 'default' : 'pointer' }}>
        {check.running ? 'Checking…' : '↻ Check for Updates'}
      </button>
      <div role="status" style={{ marginTop: result || error ? 12 : 0, fontSize: 13, color: 'var(--text-body)' }}>
        {result && !result.hasUpdate && <span style={{ color: 'var(--color-positive)' }}>✓ You're on the latest version ({result.currentVersion}).</span>}
        {result && result.hasUpdate && (
          <div style={{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap' }}>
            <span>
              Tamsel <strong style={{ color: 'var(--text-primary)' }}>{result.latestVersion}</strong> is available. You're on {result.currentVersion}.
            </span>
            {result.releaseUrl && (
              <button
                type="button"
                onClick={() => openExternal(result.releaseUrl)}
                style={{ ...buttonStyle, background: 'var(--accent)', border: '1px solid var(--accent)', color: '#fff', fontWeight: 600 }}
              >
                Download release
              </button>
            )}
          </div>
        )}
        {/* A refused feed's message already starts with these words. */}
        {error && <span style={{ color: 'var(--color-negative)' }}>Update check failed: {error.replace(/^Update check failed: /, '')}</span>}
      </div>
    </div>
  );
}

export default function Help() {
  const [activeId, setActiveId] = useState(() => initialArticleId(HELP_ARTICLES, storedActiveId()));
  const [search, setSearch] = useState('');
  const [searchFocused, setSearchFocused] = useState(false);
  const { hasTamsel } = useAssistantStatus();
  const paneRef = useRef<HTMLDivElement>(null);

  const matching = useMemo(() => matchingArticles(HELP_ARTICLES, search), [search]);
  const query = search.trim();

  // A search that leaves the shown article out shows its first find instead.
  useEffect(() => {
    if (matching.length > 0 && !matching.some((a) => a.id === activeId)) setActiveId(matching[0]!.id);
  }, [matching, activeId]);

  useEffect(() => {
    storeActiveId(activeId);
    if (paneRef.current) paneRef.current.scrollTop = 0;
  }, [activeId]);

  const article = HELP_ARTICLES.find((a) => a.id === activeId) ?? HELP_ARTICLES[0]!;
  const colors = groupColors(article.group);

  return (
    <div style={{ display: 'flex', height: '100%', minHeight: 0 }}>
      <nav
        aria-label="Help articles"
        // The column sits on the sidebar colour, dark in every theme.
        className={DARK_SURFACE_CLASS}
        style={{ width: 210, flexShrink: 0, display: 'flex', flexDirection: 'column', background: 'var(--bg-sidebar)', borderRight: '1px solid var(--border)' }}
      >
        <div style={{ padding: '18px 14px 12px' }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 9 }}>
            <LetterSquare letter="T" size={26} background={GRADIENT} />
            <div>
              <div style={{ fontSize: 13, fontWeight: 700, color: 'var(--text-primary)' }}>Help Guide</div>
              <div style={{ fontSize: 9, letterSpacing: '0.12em', color: 'var(--text-dim)', fontWeight: 600 }}>TAMSEL</div>
            </div>
          </div>
          <input
            type="search"
            aria-label="Search help"
            placeholder="Search…"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onFocus={() => setSearchFocused(true)}
            onBlur={() => setSearchFocused(false)}
            style={{
              marginTop: 14,
              width: '100%',
              boxSizing: 'border-box',
              background: 'var(--bg-base)',
              border: `1px solid ${searchFocused ? 'var(--accent)' : 'var(--border-muted)'}`,
              borderRadius: 6,
              color: 'var(--text-primary)',
              fontSize: 12,
              padding: '6px 9px',
              outline: 'none',
            }}
          />
        </div>
        <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: '0 8px 16px' }}>
          {matching.length === 0 ? (
            <div style={{ padding: '12px 8px', fontSize: 12, color: 'var(--text-dim)' }}>No results</div>
          ) : (
            groupedArticles(matching).map(({ group, articles }) => {
              const g = groupColors(group);
              return (
                <div key={group} style={{ marginTop: 10 }}>
                  <div style={{ padding: '4px 8px', fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', textTransform: 'uppercase', color: g.accent }}>
                    {group}
                  </div>
                  {articles.map((a) => {
                    const active = a.id === activeId;
                    return (
                      <button
                        key={a.id}
                        type="button"
                        aria-current={active ? 'page' : undefined}
                        onClick={() => setActiveId(a.id)}
                        style={{
                          display: 'flex',
                          alignItems: 'center',
                          gap: 8,
                          width: '100%',
                          textAlign: 'left',
                          padding: '6px 8px',
                          marginTop: 1,
                          border: 'none',
                          borderLeft: `2px solid ${active ? g.accent : 'transparent'}`,
                          borderRadius: '0 5px 5px 0',
                          background: active ? g.bg : 'transparent',
                          color: active ? 'var(--text-primary)' : 'var(--text-muted)',
                          fontWeight: active ? 600 : 400,
                          fontSize: 12,
                          cursor: 'pointer',
                        }}
                      >
                        <span aria-hidden="true" style={{ opacity: 0.65, width: 14, textAlign: 'center', flexShrink: 0 }}>
                          {a.icon}
                        </span>
                        <span style={{ minWidth: 0 }}>
                          <Highlight text={a.title} query={query} />
                        </span>
                      </button>
                    );
                  })}
                </div>
              );
            })
          )}
        </div>
      </nav>
      <div ref={paneRef} data-help-pane="" style={{ flex: 1, minWidth: 0, overflowY: 'auto', borderTop: `3px solid ${colors.accent}` }}>
        <article style={{ maxWidth: 700, margin: '0 auto', padding: '48px 48px 80px' }}>
          <div style={{ fontSize: 11, fontWeight: 700, letterSpacing: '0.08em', textTransform: 'uppercase', color: colors.accent }}>{article.group}</div>
          <h1 style={{ margin: '6px 0 0', fontSize: 28, fontWeight: 700, color: 'var(--text-primary)' }}>
            <Highlight text={article.title} query={query} />
          </h1>
          <hr style={{ border: 'none', borderTop: '1px solid var(--border)', margin: '16px 0 8px' }} />
          <MarkdownView content={article.content} prose highlight={query} />
          {article.id === 'updates' && <UpdateCheck />}
          {hasTamsel && (
            <footer style={{ marginTop: 40, paddingTop: 20, borderTop: '1px solid var(--border)' }}>
              <div style={{ fontSize: 13, fontWeight: 600, color: 'var(--text-primary)', marginBottom: 10 }}>Still have questions?</div>
              <button
                type="button"
                onClick={() => window.dispatchEvent(new CustomEvent(OPEN_CHAT_EVENT, { detail: { message: article.orvellPrompt } }))}
                style={{ ...buttonStyle, display: 'inline-flex', alignItems: 'center', gap: 8 }}
              >
                <LetterSquare letter="T" size={16} background={GRADIENT} />
                Ask about Tamsel Intelligence
                <span aria-hidden="true" style={{ color: 'var(--text-dim)' }}>
                  ↗
                </span>
              </button>
            </footer>
          )}
        </article>
      </div>
    </div>
  );
}
