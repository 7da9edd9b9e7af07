// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { INITIAL_LOGO_STATE, ease, stepLogo, turnAngle } from './logoMotion';

describe('logo motion', () => {
  it('eases from 0 to 1 without going back', () => {
    expect(ease(0)).toBe(0);
    expect(ease(1)).toBeCloseTo(1, 12);
    let last = 0;
    for (let i = 1; i <= 1000; i++) {
      const v = ease(i / 1000);
      expect(v).toBeGreaterThanOrEqual(last);
      last = v;
    }
  });

  it('interpolates between steps', () => {
    const a = ease(1 / 3600);
    const b = ease(2 / 3600);
    expect(ease(1.5 / 3600)).toBeCloseTo((a + b) / 2, 12);
  });

  it('turns the arc by the fractional part of t, also once t is below zero', () => {
    expect(turnAngle(0.25)).toBeCloseTo(turnAngle(-0.75), 9);
    expect(turnAngle(2)).toBe(0);
  });

  it('steps t down and the ring round, wrapping at 360°', () => {
    let s = INITIAL_LOGO_STATE;
    for (let i = 0; i < 600; i++) s = stepLogo(s);
    expect(s.ellipseAngle).toBeCloseTo(0, 6);
    expect(s.t).toBeCloseTo(0.94 - 600 / 1140, 9);
  });
});
