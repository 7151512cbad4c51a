// A variable of the live document as the native side publishes it: a point, a region (from `at_tok` to
// `end_tok`, open while it has no end), a value or a derived value.
export interface DocVariable {
  name: string;
  kind: string;
  at_tok?: number;
  end_tok?: number;
  preview?: string;
}
