// The screens' values as the sidecar's run logs serve them: the put screen's filter sets
// (`params`) and the covered-call radar's spread limits (`defaults`).

const putSet = (own: Record<string, number>) => ({
  price_min: 0,
  price_max: 55,
  premium_min: 0.35,
  dte_min: 2,
  dte_max: 60,
  iv_min: 0.25,
  iv_max: 0.7,
  oi_min: 100,
  delta_min: -0.3,
  delta_max: -0.05,
  moneyness_max: -0.08,
  spread_max: 0.25,
  otm_prob_min: 0.65,
  volume_min: 50,
  earnings_buffer_days: 2,
  ...own,
});

/** Each set's values; `core` and `edge` replace single values of a run. */
export function putFilterValues(core: Record<string, number> = {}, edge: Record<string, number> = {}) {
  return {
    Core: putSet(core),
    Edge: putSet({ price_min: 5, price_max: 120, iv_min: 0.5, iv_max: 1.5, moneyness_max: -0.05, otm_prob_min: 0.7, volume_min: 100, ...edge }),
  };
}

export const CC_SERVED_DEFAULTS = { owned: { spread_max: 0.18 }, buy_write: { spread_max: 0.3 } };
