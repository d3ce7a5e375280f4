/** What a rejected command call shows: commands reject with their own texts. */
export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  return 'Something went wrong.';
}
