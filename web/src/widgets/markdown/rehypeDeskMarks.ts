// A step over the rendered tree: marks the code of code blocks (so it is not styled as inline
// code) and wraps every occurrence of the search text outside code in a <mark>.

import type { Element, ElementContent, Root, RootContent, Text } from 'hast';
import { highlightParts } from './highlight';

type Parent = Root | Element;

function markText(node: Text, query: string): ElementContent[] {
  return highlightParts(node.value, query).map((p): ElementContent =>
    p.hit ? { type: 'element', tagName: 'mark', properties: {}, children: [{ type: 'text', value: p.text }] } : { type: 'text', value: p.text },
  );
}

function walk(parent: Parent, query: string, inCode: boolean): void {
  const next: RootContent[] = [];
  for (const child of parent.children) {
    // Raw HTML of the source is shown as its text, never as HTML.
    const node: RootContent = child.type === 'raw' ? { type: 'text', value: child.value } : child;
    if (node.type === 'text' && !inCode && query !== '') {
      next.push(...markText(node, query));
      continue;
    }
    if (node.type === 'element') {
      if (node.tagName === 'pre') {
        for (const c of node.children) if (c.type === 'element' && c.tagName === 'code') c.properties = { ...c.properties, dataBlock: 'true' };
      }
      walk(node, query, inCode || node.tagName === 'code' || node.tagName === 'pre');
    }
    next.push(node);
  }
  parent.children = next as typeof parent.children;
}

/** The rehype plugin; `highlight` is the trimmed search text, "" for none. */
export function rehypeDeskMarks(options: { highlight: string }) {
  return (tree: Root) => walk(tree, options.highlight, false);
}
