import type { RampPoint } from './speed-run';

const WIDTH = 120;
const HEIGHT = 32;
const PAD = 3;

// The ramp's points in the order measured, scaled to the fastest one.
export function RampChart({ points }: { points: readonly RampPoint[] }) {
  if (points.length === 0) return <svg className="ramp-chart" width={WIDTH} height={HEIGHT} aria-hidden="true" />;
  const top = Math.max(...points.map((p) => p.mbps)) || 1;
  const step = points.length > 1 ? (WIDTH - 2 * PAD) / (points.length - 1) : 0;
  const xy = points.map((p, i) => [PAD + i * step, HEIGHT - PAD - (p.mbps / top) * (HEIGHT - 2 * PAD)] as const);
  return (
    <svg className="ramp-chart" width={WIDTH} height={HEIGHT} viewBox={`0 0 ${WIDTH} ${HEIGHT}`} aria-hidden="true">
      <polyline points={xy.map(([x, y]) => `${x.toFixed(1)},${y.toFixed(1)}`).join(' ')} />
      {xy.map(([x, y], i) => (
        <circle key={i} cx={x.toFixed(1)} cy={y.toFixed(1)} r="1.8" />
      ))}
    </svg>
  );
}
