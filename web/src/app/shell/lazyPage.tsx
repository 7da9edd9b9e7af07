// Pages load their code on first use, so the first screen needs only the shell's script.

import { createContext, lazy, useContext, type ComponentType, type LazyExoticComponent } from 'react';

/**
 * The enclosing page boundary's current attempt: a new object for every boundary and every
 * Retry. A failed import is shown again only within the attempt it failed in.
 */
export const PageAttemptContext = createContext<object>({});

interface Loading<P> {
  Page: LazyExoticComponent<ComponentType<P>>;
  /** The attempt that first rendered this import; null until one did. */
  attempt: object | null;
  failed: boolean;
}

/**
 * A page whose module is imported when it first renders (under a Suspense boundary). A failed
 * import reaches the page's error boundary; its Retry imports again rather than repeating the
 * cached failure, and so does a later visit. A loaded page renders at once on every later visit.
 */
export function lazyPage<P extends object>(load: () => Promise<{ default: ComponentType<P> }>): ComponentType<P> {
  const start = (): Loading<P> => {
    const entry: Loading<P> = {
      attempt: null,
      failed: false,
      Page: lazy(() =>
        load().catch((err: unknown) => {
          entry.failed = true;
          throw err;
        }),
      ),
    };
    return entry;
  };
  let loading = start();

  function LazyPage(props: P) {
    const attempt = useContext(PageAttemptContext);
    if (loading.failed && loading.attempt !== attempt) loading = start();
    if (loading.attempt === null) loading.attempt = attempt;
    const { Page } = loading;
    return <Page {...props} />;
  }
  return LazyPage;
}
