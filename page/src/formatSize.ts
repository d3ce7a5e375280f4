const bytesPerMB = 1_048_576;
const bytesPerKB = 1024;

/** A byte count as "1.3 MB" (one decimal, halves up) or "12 KB" (whole, at least 1). */
export function formatSize(bytes: number): string {
  if (bytes >= bytesPerMB) {
    // Dividing by a power of two is exact, so toFixed sees true halves and rounds them up.
    return `${(bytes / bytesPerMB).toFixed(1)} MB`;
  }
  return `${Math.max(1, Math.round(bytes / bytesPerKB))} KB`;
}
