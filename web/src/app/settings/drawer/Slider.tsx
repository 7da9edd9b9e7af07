import { hintStyle } from './parts';

/** The slider's shown value: one decimal when the step is fractional, else a whole number. */
export function sliderText(value: number, step: number, suffix: string): string {
  const text = Number.isInteger(step) ? String(Math.round(value)) : value.toFixed(1);
  return `${text}${suffix}`;
}

/** A range input with its value on the right; a double click puts it back to `resetTo`. */
export function Slider({
  label,
  min,
  max,
  step,
  value,
  suffix = '',
  resetTo,
  onChange,
}: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  suffix?: string;
  resetTo?: number;
  onChange: (value: number) => void;
}) {
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
      <input
        type="range"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        title={resetTo !== undefined ? `Double-click to reset to ${sliderText(resetTo, step, suffix)}` : undefined}
        onChange={(e) => onChange(Number(e.target.value))}
        onDoubleClick={() => {
          if (resetTo !== undefined) onChange(resetTo);
        }}
        style={{ flex: 1, accentColor: 'var(--accent)' }}
      />
      <span
        data-testid={`${label} value`}
        style={{ ...hintStyle, width: 42, textAlign: 'right', color: 'var(--text-primary)', fontWeight: 600, fontVariantNumeric: 'tabular-nums' }}
      >
        {sliderText(value, step, suffix)}
      </span>
    </div>
  );
}
