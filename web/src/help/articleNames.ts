// The names an article sets in bold: the controls, captions and columns of the page it
// describes, which the end-to-end walk finds on that page. A path such as
// "Settings → Trading" names each of its steps.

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
