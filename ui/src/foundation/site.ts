// The maker's web site, opened from the settings view and the home of created guides.
export const MAKER_SITE_ORIGIN = "https://quorvane.com";
export const MAKER_SITE_DOMAIN = "quorvane.com";
