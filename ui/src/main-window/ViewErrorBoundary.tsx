import { Component, type ReactNode } from "react";

export interface ViewErrorBoundaryProps {
  // What the hosted view is drawn from; a change of any of them tries the view again.
  inputs: readonly unknown[];
  children: ReactNode;
}

interface ViewErrorBoundaryState {
  // The inputs of the latest render, and whether the view failed with them.
  inputs: readonly unknown[];
  failed: boolean;
}

function same_inputs(a: readonly unknown[], b: readonly unknown[]): boolean {
  return a.length === b.length && a.every((value, index) => Object.is(value, b[index]));
}

// A view that throws while rendering would otherwise unmount the whole page and leave the window
// blank until the program restarts. The failed view gives way to a short line instead, and the next
// state or context draws it again. (React logs the error to the console itself.)
export class ViewErrorBoundary extends Component<ViewErrorBoundaryProps, ViewErrorBoundaryState> {
  state: ViewErrorBoundaryState = { inputs: this.props.inputs, failed: false };

  static getDerivedStateFromError(): Partial<ViewErrorBoundaryState> {
    return { failed: true };
  }

  static getDerivedStateFromProps(
    props: ViewErrorBoundaryProps,
    state: ViewErrorBoundaryState,
  ): Partial<ViewErrorBoundaryState> | null {
    return same_inputs(state.inputs, props.inputs) ? null : { inputs: props.inputs, failed: false };
  }

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="view-failed" role="alert">
        Something went wrong showing this view.
      </div>
    );
  }
}
