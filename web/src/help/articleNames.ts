// The names an article sets in bold: the controls, captions and columns of the page it
// describes, which the end-to-end walk finds on that page as the text of one of its controls
// (a button, a label, a caption, a column head: an element with a short text of its own) or
// a control's accessible name, tooltip or placeholder. A path such as "Settings → Trading"
// names each of its steps.

/** The bold names of a Markdown text, each step of an arrowed path on its own, in order, once each. */
export function boldNames(markdown: string): string[] {
  const out: string[] = [];
  for (const m of markdown.matchAll(/\*\*([^*]+)\*\*/g)) {
    for (const step of m[1]!.split('→')) {
      // A path's last step may carry the sentence's full stop or a colon.
      const name = step.trim().replace(/[.:]$/, '').trim();
      if (name && !out.includes(name)) out.push(name);
    }
  }
  return out;
}

/** Lower case with every run of white space (non-breaking ones too) as one blank. */
export function normalizeName(text: string): string {
  return text.toLowerCase().replace(/\s+/gu, ' ').trim();
}

/** The names that the normalised page text does not hold, in their order. */
export function missingNames(names: readonly string[], pageText: string): string[] {
  return names.filter((n) => !pageText.includes(normalizeName(n)));
}

/** Longer texts are sentences, not the label of a control: a name found only in one does not count. */
export const CONTROL_TEXT_MAX = 60;

const escapeRegExp = (text: string) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * The names that no control text holds as whole words (in any case and spacing). Texts longer
 * than `CONTROL_TEXT_MAX` are left out, so a name that the page only mentions in a sentence,
 * or inside a longer word, is missing.
 */
export function missingControls(names: readonly string[], controlTexts: readonly string[]): string[] {
  const texts = controlTexts.map(normalizeName).filter((t) => t !== '' && t.length <= CONTROL_TEXT_MAX);
  return names.filter((n) => {
    const name = normalizeName(n);
    // Word edges only where the name itself begins or ends with a word character.
    const start = /^[\p{L}\p{N}]/u.test(name) ? '(?<![\\p{L}\\p{N}])' : '';
    const end = /[\p{L}\p{N}]$/u.test(name) ? '(?![\\p{L}\\p{N}])' : '';
    const re = new RegExp(`${start}${escapeRegExp(name)}${end}`, 'u');
    return !texts.some((t) => re.test(t));
  });
}
