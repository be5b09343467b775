import { Button } from "../widgets/Button";

export interface UpdateBannerProps {
  version: string;
  installing: boolean;
  onRestart: () => void;
}

export function UpdateBanner({ version, installing, onRestart }: UpdateBannerProps) {
  return (
    <div className="update-banner-wrap">
      <div className="card update-banner">
        <span className="update-banner-dot" aria-hidden="true" />
        <span className="update-banner-text tnum">Version {version} is ready</span>
        <Button size="sm" loading={installing} onClick={onRestart} style={{ height: 28 }}>
          Restart to update
        </Button>
      </div>
    </div>
  );
}
