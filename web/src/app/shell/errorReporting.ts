// Errors of the page go to the shell's front-end log; a failed report is dropped.

import { invoke } from '../../host';

export function reportFrontendError(message: string, stack: string | null): void {
  invoke('log_frontend_error', { message, stack }).catch(() => {});
}

function stackOf(value: unknown): string | null {
  if (value instanceof Error && typeof value.stack === 'string' && value.stack !== '') return value.stack;
  return null;
}

function rejectionMessage(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (reason !== null && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

/** Logs uncaught errors and unhandled rejections of the window; returns the uninstaller. */
export function installGlobalErrorReporting(target: EventTarget = window): () => void {
  const onError = (e: Event) => {
    const { message, error } = e as ErrorEvent;
    reportFrontendError(message, stackOf(error));
  };
  const onRejection = (e: Event) => {
    const { reason } = e as PromiseRejectionEvent;
    reportFrontendError(`Unhandled rejection: ${rejectionMessage(reason)}`, stackOf(reason));
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
