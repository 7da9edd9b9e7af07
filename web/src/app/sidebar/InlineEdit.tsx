import { useEffect, useRef, useState } from 'react';
import { inputStyle } from './sidebarStyles';

export interface InlineEditProps {
  initial: string;
  /** Called once with the trimmed text when it is not blank; the editor closes in any case. */
  onSave: (text: string) => void;
  onClose: () => void;
  ariaLabel: string;
}

/** A row's name as a field: Enter or leaving it saves, Escape cancels. */
export function InlineEdit({ initial, onSave, onClose, ariaLabel }: InlineEditProps) {
  const [text, setText] = useState(initial);
  const ref = useRef<HTMLInputElement>(null);
  // Enter saves and then the field leaves the page, which blurs it: one save only.
  const done = useRef(false);

  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);

  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    const trimmed = text.trim();
    if (save && trimmed !== '') onSave(trimmed);
    onClose();
  };

  return (
    <input
      ref={ref}
      aria-label={ariaLabel}
      value={text}
      style={{ ...inputStyle, padding: '2px 6px' }}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }}
      onBlur={() => finish(true)}
    />
  );
}
