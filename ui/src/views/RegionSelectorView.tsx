export function RegionSelectorView() {
  return <div className="view-placeholder">RegionSelectorView</div>;
}
