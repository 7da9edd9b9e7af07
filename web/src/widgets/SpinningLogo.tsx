import { useEffect, useRef } from 'react';
import { INITIAL_LOGO_STATE, logoTransforms, stepLogo, type LogoState } from './logoMotion';

export interface SpinningLogoProps {
  running: boolean;
  size?: number;
}

/** The logo mark; while `running` it moves, and so doubles as the activity indicator. */
export function SpinningLogo({ running, size = 42 }: SpinningLogoProps) {
  const state = useRef<LogoState>(INITIAL_LOGO_STATE);
  const ellipse = useRef<SVGEllipseElement>(null);
  const arc = useRef<SVGPathElement>(null);

  useEffect(() => {
    // Frames change the two transforms directly: no render per frame.
    const draw = () => {
      const { ellipse: e, arc: a } = logoTransforms(state.current);
      ellipse.current?.setAttribute('transform', e);
      arc.current?.setAttribute('transform', a);
    };
    draw();
    if (!running) return;
    let frame = requestAnimationFrame(function tick() {
      state.current = stepLogo(state.current);
      draw();
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [running]);

  const still = logoTransforms(state.current);
  return (
    <svg width={size} height={size} viewBox="20 20 160 160" role="img" aria-label="Tamsel">
      <ellipse
        ref={ellipse}
        cx={0}
        cy={0}
        rx={24}
        ry={54}
        fill="none"
        stroke="rgba(61,217,179,0.7)"
        strokeWidth={4}
        transform={still.ellipse}
      />
      <path
        ref={arc}
        d="M 61.35,56.75 A 58,58 0 1 1 61.35,143.25"
        fill="none"
        stroke="#3DD9B3"
        strokeWidth={11}
        strokeLinecap="round"
        transform={still.arc}
      />
      <circle cx={100} cy={100} r={6} fill="#F5A623" />
    </svg>
  );
}
