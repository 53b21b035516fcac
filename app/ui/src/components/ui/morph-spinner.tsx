import { useId } from "react";
import { useTranslation } from "react-i18next";

// Four cubic segments per outline so that the shapes interpolate into one another.
const TRIANGLE = "M 50 12 C 50 12, 83 69, 83 69 C 83 69, 50 69, 50 69 C 50 69, 17 69, 17 69 C 17 69, 50 12, 50 12 Z";
const DIAMOND = "M 50 12 C 50 12, 88 50, 88 50 C 88 50, 50 88, 50 88 C 50 88, 12 50, 12 50 C 12 50, 50 12, 50 12 Z";
const K = 20.976; // 0.552 × 38: the control offset of a cubic quarter circle of radius 38
const CIRCLE =
  `M 50 12 C ${50 + K} 12, 88 ${50 - K}, 88 50 C 88 ${50 + K}, ${50 + K} 88, 50 88 ` +
  `C ${50 - K} 88, 12 ${50 + K}, 12 50 C 12 ${50 - K}, ${50 - K} 12, 50 12 Z`;
const SPLINES = "0.45 0.05 0.55 0.95;0.45 0.05 0.55 0.95;0.45 0.05 0.55 0.95";

export interface MorphSpinnerProps {
  size?: number;
  className?: string;
}

/** The animated outline shown while something loads; the same picture as the page's splash. */
export function MorphSpinner({ size = 24, className }: MorphSpinnerProps) {
  const { t } = useTranslation();
  const filterId = `morph-glow-${useId().replace(/:/g, "")}`;
  return (
    <svg
      viewBox="0 0 100 100"
      width={size}
      height={size}
      role="status"
      aria-label={t("loading")}
      className={className}
      xmlns="http://www.w3.org/2000/svg"
    >
      <title>LumaDrift Loading Spinner</title>
      <defs>
        <filter id={filterId} x="-50%" y="-50%" width="200%" height="200%">
          <feGaussianBlur stdDeviation="1.5" result="blur" />
          <feMerge>
            <feMergeNode in="blur" />
            <feMergeNode in="SourceGraphic" />
          </feMerge>
        </filter>
      </defs>
      <g filter={`url(#${filterId})`}>
        <path d={TRIANGLE} fill="none" stroke="#00E5FF" strokeWidth={5} strokeLinecap="round" strokeLinejoin="round">
          <animate
            attributeName="d"
            dur="2.4s"
            repeatCount="indefinite"
            calcMode="spline"
            keyTimes="0;0.33;0.66;1"
            keySplines={SPLINES}
            values={`${TRIANGLE};${DIAMOND};${CIRCLE};${TRIANGLE}`}
          />
          <animate
            attributeName="stroke"
            dur="3.6s"
            repeatCount="indefinite"
            calcMode="spline"
            keyTimes="0;0.33;0.66;1"
            keySplines={SPLINES}
            values="#00E5FF;#FF4081;#E040FB;#00E5FF"
          />
        </path>
        <animateTransform
          attributeName="transform"
          type="rotate"
          from="0 50 50"
          to="360 50 50"
          dur="4.8s"
          repeatCount="indefinite"
        />
      </g>
    </svg>
  );
}
