import { downloadPercent } from './stageText';

export function ProgressBar({ done, total }: { done: number; total: number }) {
  const percent = Math.min(100, downloadPercent(done, total));
  return (
    <div class="bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
      <div style={{ width: `${percent}%` }} />
    </div>
  );
}
