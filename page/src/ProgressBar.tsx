import { downloadPercent } from './stageText';

/** `label` says what the bar measures, for screen readers. */
export function ProgressBar({ done, total, label }: { done: number; total: number; label: string }) {
  const percent = Math.min(100, downloadPercent(done, total));
  return (
    <div class="bar" role="progressbar" aria-label={label} aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}
