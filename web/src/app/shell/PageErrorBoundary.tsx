import { Component, type CSSProperties, type ErrorInfo, type ReactNode } from 'react';
import { reportFrontendError } from './errorReporting';
import { PageAttemptContext } from './lazyPage';

interface Props {
  /** The page's name in the messages ("Dashboard failed to render"). */
  name: string;
  children: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
  /** New for each boundary and each Retry: a page whose code failed to load loads it anew then. */
  attempt: object;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function stackOf(error: unknown): string | null {
  return error instanceof Error && typeof error.stack === 'string' && error.stack !== '' ? error.stack : null;
}

const boxStyle: CSSProperties = {
  margin: 24,
  padding: 16,
  color: 'var(--color-negative)',
  fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace',
  fontSize: 12,
  border: '1px solid var(--color-negative)',
  borderRadius: 6,
  background: 'var(--bg-surface)',
};

const retryStyle: CSSProperties = {
  marginTop: 12,
  padding: '5px 14px',
  font: 'inherit',
  color: 'var(--color-negative)',
  background: 'transparent',
  border: '1px solid var(--color-negative)',
  borderRadius: 4,
  cursor: 'pointer',
};

/** Keeps a page's render error inside the page: the rest of the window goes on working. */
export class PageErrorBoundary extends Component<Props, State> {
  override state: State = { error: null, failed: false, attempt: {} };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const { name } = this.props;
    console.error(`[${name}] render error:`, error);
    const componentStack = info.componentStack ? info.componentStack : null;
    reportFrontendError(`[${name}] render error: ${messageOf(error)}`, stackOf(error) ?? componentStack);
  }

  private retry = () => {
    this.setState({ error: null, failed: false, attempt: {} });
  };

  override render(): ReactNode {
    const { name, children } = this.props;
    const { error, failed, attempt } = this.state;
    if (!failed) return <PageAttemptContext value={attempt}>{children}</PageAttemptContext>;
    const stack = stackOf(error);
    return (
      <div role="alert" style={boxStyle}>
        <div style={{ fontSize: 14, fontWeight: 700 }}>{name} failed to render</div>
        <div style={{ marginTop: 8 }}>{messageOf(error)}</div>
        {stack && <pre style={{ marginTop: 8, whiteSpace: 'pre-wrap', wordBreak: 'break-word', opacity: 0.8 }}>{stack}</pre>}
        <button type="button" style={retryStyle} onClick={this.retry}>
          Retry
        </button>
      </div>
    );
  }
}
