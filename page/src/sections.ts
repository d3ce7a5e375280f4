import type { AppRow } from './types';

export interface Section {
  title: string;
  rows: AppRow[];
}

/**
 * "Apps" (the stable channel) then "Beta" (every other channel), in catalogue
 * order, with at most `budget` rows in all; empty sections are left out.
 */
export function sectionsOf(rows: readonly AppRow[], budget: number): Section[] {
  const stable = rows.filter((row) => row.app.channel === 'stable').slice(0, budget);
  const beta = rows.filter((row) => row.app.channel !== 'stable').slice(0, Math.max(0, budget - stable.length));
  return [
    { title: 'Apps', rows: stable },
    { title: 'Beta', rows: beta },
  ].filter((section) => section.rows.length > 0);
}
