/** A rounded square holding one letter: the product's or the assistant's mark. */
export function LetterSquare({ letter, size, background }: { letter: string; size: number; background: string }) {
  return (
    <span
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        borderRadius: Math.max(4, Math.round(size / 4)),
        background,
        color: '#fff',
        fontWeight: 700,
        fontSize: Math.round(size * 0.55),
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        flexShrink: 0,
      }}
    >
      {letter}
    </span>
  );
}
