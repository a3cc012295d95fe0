#pragma once
// Physical constants shared by the modules (SI units).
namespace kv::constants {

// Molar gas constant R, J/(mol K) (CODATA 2018, as the models were fitted with it).
inline constexpr double kGasConstant = 8.314462618;
// Specific gas constant of water vapour R_v, J/(kg K).
inline constexpr double kVapourGasConstant = 461.5;

// Celsius to kelvin: T[K] = T[°C] + offset. Two offsets are in use, each fixed
// by the correlations of its models:
// - kCelsiusOffset (273.15, 0 °C): building, HVAC, heat-pump, furnace,
//   combustion, refrigerant and food-kinetics models, and the ice-pressure
//   correlation's own Celsius conversion;
// - kTriplePointOffset (273.16, the triple point of water): the freeze-drying
//   models (chamber, resistance, vial tests, safety, crystallization, porous
//   media, sorption, the process model).
// They differ by 0.01 K; never mix them within one model.
inline constexpr double kCelsiusOffset = 273.15;
inline constexpr double kTriplePointOffset = 273.16;
// The triple-point temperature of water, K.
inline constexpr double kWaterTriplePoint = 273.16;

// Stefan-Boltzmann constant, W/(m² K⁴) (CODATA 2018).
inline constexpr double kSigma = 5.670374419e-8;

}  // namespace kv::constants
